// Saturating sums and products for the server's configured sizes.
#pragma once

#include <cstdint>
#include <limits>

namespace kelto::uds_http
{

// Configured sizes may be close to all ones; sums and products stop there instead of wrapping.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

inline uint64_t saturatingMul(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

} // namespace kelto::uds_http
