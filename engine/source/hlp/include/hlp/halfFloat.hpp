// The half-precision number type of the number parsers and the schema, range-checked
// but kept in single precision.
#pragma once

namespace utils
{
// A single-precision value range-checked against the largest finite
// half-precision magnitude; it is never rounded to half precision.
struct HalfFloat
{
    float value {};
};
static_assert(sizeof(HalfFloat) == 4);
} // namespace utils
