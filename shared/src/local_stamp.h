// formatLocalStamp, private to the library's logging and time sources.
#pragma once
// The local time stamp "YYYY/MM/DD hh:mm:ss" of the log lines and of w_get_timestamp,
// written into the caller's buffer: the log allocates nothing for it, and an
// allocation failure cannot call back into the log that is stamping its line.
#include <cstddef>
#include <cstdio>
#include <ctime>

// Room for any value an int field holds, so the stamp is never cut.
constexpr size_t kLocalStampSize = 72;

inline void formatLocalStamp(time_t when, char* out, size_t size)
{
    struct tm local {};
    localtime_r(&when, &local);
    snprintf(out,
             size,
             "%d/%02d/%02d %02d:%02d:%02d",
             local.tm_year + 1900,
             local.tm_mon + 1,
             local.tm_mday,
             local.tm_hour,
             local.tm_min,
             local.tm_sec);
}
