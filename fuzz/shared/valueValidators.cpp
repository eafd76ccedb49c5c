// Times, days, sizes and versions come from configuration files and agents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/validate_op.h>

// Feeds one text to the time, day, size and version parsers and aborts when a result breaks its
// expected form. Returned strings are freed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (char* range = TV_IsValidTime(text.c_str()))
    {
        // An accepted range must be 11 characters long and start with '.' or '!'.
        if (strlen(range) != 11 || (range[0] != '.' && range[0] != '!'))
        {
            abort();
        }
        TV_TimeInRange("12:00", range);
        free(range);
    }
    free(TV_IsValidSingleTime(text.c_str()));
    if (char* days = TV_IsValidDay(text.c_str()))
    {
        // Days -1 to 8 overrun a seven-day week at both ends, whether counted from 0 or 1.
        for (int day = -1; day <= 8; ++day)
        {
            TV_DayMatches(day, days);
        }
        free(days);
    }
    free(w_validate_time(text.c_str()));
    w_validate_wday(text.c_str());
    w_parse_size_suffix(text.c_str());
    int major = 0, minor = 0, patch = 0;
    w_parse_version_numbers(text.c_str(), &major, &minor, &patch);
    if (major < 0 || minor < 0 || patch < 0)
    {
        abort();
    }
    return 0;
}
