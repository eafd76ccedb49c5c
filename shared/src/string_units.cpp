// Durations and byte sizes read from and named in texts: the string_op.h units of the
// configuration readers.
#include <shared/string_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Converts a number with a one-letter unit into seconds or bytes, and splits seconds back into a
// unit and a count. Both parsers return -1 for negative, out-of-range or unknown-unit input. The
// name and value functions use the same thresholds, so the same seconds passed to both give a
// matching pair.
int64_t w_parse_duration(const char* text)
{
    // strtoll sets errno only on failure, so an old ERANGE would look like a new one.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno == ERANGE || value < 0)
    {
        return -1;
    }
    int64_t unit = 1;
    switch (*end)
    {
        case '\0':
        case 's': break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 604800; break;
        default: return -1;
    }
    int64_t seconds = 0;
    // A number that fits may still overflow once multiplied. "2h" gives 2 * 3600 = 7200.
    if (__builtin_mul_overflow(static_cast<int64_t>(value), unit, &seconds))
    {
        return -1;
    }
    return seconds;
}

int64_t w_parse_byte_size(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    // If end has not moved there were no digits, so a bare "k" is refused. "4k" gives 4096.
    if (end == text || errno == ERANGE || value < 0)
    {
        return -1;
    }
    int64_t unit = 1;
    switch (*end)
    {
        case '\0':
        case 'B':
        case 'b': break;
        case 'K':
        case 'k': unit = 1024; break;
        case 'M':
        case 'm': unit = 1048576; break;
        case 'G':
        case 'g': unit = 1073741824; break;
        default: return -1;
    }
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(value), unit, &bytes))
    {
        return -1;
    }
    return bytes;
}

const char* w_duration_unit_name(int64_t seconds, int long_form)
{
    if (seconds < 0)
    {
        return "invalid";
    }
    if (seconds > 604799)
    {
        return long_form ? "week(s)" : "w";
    }
    if (seconds > 86399)
    {
        return long_form ? "day(s)" : "d";
    }
    if (seconds > 3599)
    {
        return long_form ? "hour(s)" : "h";
    }
    if (seconds < 60)
    {
        return long_form ? "second(s)" : "s";
    }
    return long_form ? "minute(s)" : "m";
}

// Gives whole units only: 90000 seconds is above 86399, so it counts as 90000 / 86400 = 1 day and
// the rest is dropped.
int64_t w_duration_unit_value(int64_t seconds)
{
    if (seconds < 0)
    {
        return -1;
    }
    if (seconds > 604799)
    {
        return seconds / 604800;
    }
    if (seconds > 86399)
    {
        return seconds / 86400;
    }
    if (seconds > 3599)
    {
        return seconds / 3600;
    }
    if (seconds < 60)
    {
        return seconds;
    }
    // Only 60 to 3599 seconds reach this line, so the result is 1 to 59 minutes.
    return seconds / 60;
}
