// Time stamps, clocks, sleeping and timespec arithmetic, for the daemons and the
// module host.
#include <shared/time_op.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/select.h>
#include <sys/time.h>

#include "alloc_fatal.h"
#include "local_stamp.h"

// Wraps the system clocks for stamps, sleeping and interval arithmetic. Wall-clock time goes
// through w_gettime and the stamps, while w_uptime_seconds reads the monotonic clock, so the two
// must not be mixed in one subtraction. The buffer w_get_timestamp returns belongs to the caller,
// who frees it.
char* w_get_timestamp(time_t time)
{
    constexpr size_t kSize = 128;
    char* out = TV_CHECKED(static_cast<char*>(calloc(kSize, 1)));
    formatLocalStamp(time, out, kSize);
    return out;
}

void w_utc_iso_timestamp(char* dst, size_t size)
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    char seconds[32];
    strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc);
    // The full stamp needs 25 bytes with its terminator; a smaller buffer gets it cut short. 45678
    // microseconds print as ".045".
    snprintf(dst, size, "%s.%03ldZ", seconds, static_cast<long>(now.tv_usec / 1000));
}

int w_gettime(struct timespec* ts)
{
    return clock_gettime(CLOCK_REALTIME, ts);
}

int64_t w_uptime_seconds(void)
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void w_sleep_ms(unsigned int ms)
{
    struct timeval timeout {};
    timeout.tv_sec = ms / 1000;
    // Keeps the microseconds below one million: 1500 ms become 1 s and 500000 us.
    timeout.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &timeout);
}

time_t w_sleep_until(time_t until)
{
    time_t now = time(nullptr);
    while (now < until)
    {
        w_sleep_ms(1000);
        now = time(nullptr);
    }
    return now;
}

void w_timespec_sub(struct timespec* a, const struct timespec* b)
{
    a->tv_sec -= b->tv_sec;
    a->tv_nsec -= b->tv_nsec;
    // One borrow is enough for normalized inputs: 5.2 s minus 3.7 s gives 2 s and -500000000 ns,
    // then 1 s and 500000000 ns.
    if (a->tv_nsec < 0)
    {
        a->tv_nsec += 1000000000;
        a->tv_sec -= 1;
    }
}

double w_timespec_diff(const struct timespec* a, const struct timespec* b)
{
    // Computes b minus a, the reverse of w_timespec_sub.
    return static_cast<double>(b->tv_sec - a->tv_sec) + static_cast<double>(b->tv_nsec - a->tv_nsec) / 1e9;
}

int w_is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}
