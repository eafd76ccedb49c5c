// The time calls of time_op.cpp, used across the library and its daemons.
#pragma once
// Time stamps, clocks, sleeping and timespec arithmetic of the daemons.
#include <cstddef>
#include <cstdint>
#include <ctime>

// New 128-byte string of the local time as "YYYY/MM/DD hh:mm:ss"; the caller frees it.
char* w_get_timestamp(time_t time);
// Current UTC time as "YYYY-MM-DDThh:mm:ss.mmmZ".
void w_utc_iso_timestamp(char* dst, size_t size);
int w_gettime(struct timespec* ts);
int64_t w_uptime_seconds(void);
// Ends early on a signal.
void w_sleep_ms(unsigned int ms);
time_t w_sleep_until(time_t until);
// a -= b.
void w_timespec_sub(struct timespec* a, const struct timespec* b);
// b - a in seconds.
double w_timespec_diff(const struct timespec* a, const struct timespec* b);
int w_is_leap_year(int year);
