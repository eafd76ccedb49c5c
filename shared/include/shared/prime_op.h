// The table-size prime of prime_op.cpp, by which TVHash grows.
#pragma once
#include <cstdint>

// Smallest odd number at or above n without an odd divisor from 3 (n up to 5 as is,
// raised to odd); 0 when the search passes 32 bits.
uint32_t w_next_prime(uint32_t n);
