// kdb_json_int64, a cJSON number read as a 64-bit integer without undefined conversions.
#pragma once

#include <cjson/cJSON.h>
#include <cstdint>
#include <limits>

// cJSON keeps every number as a double: one beyond the 64-bit range (or NaN) saturates here
// instead of reaching a conversion whose result is undefined.
inline int64_t kdb_json_int64(const cJSON* number)
{
    const double value = number->valuedouble;
    if (value != value)
    {
        return 0;
    }
    if (value >= 9223372036854775807.0)
    {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0)
    {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}
