// The random calls of randombytes.cpp, for keys, counters and random names.
#pragma once
// Random bytes from the kernel, kept open for the life of the process.
#include <cstddef>
#include <cstdint>

// Fills the buffer; ends the process when no source can be read.
void randombytes(void* buffer, size_t length);
void srandom_init(void);
// Uniform over 0 .. 2147483646.
uint32_t w_random_uint(void);
// Text of up to 2048 random bytes cut at the first zero (new string), or null;
// opens the source anew each time.
char* w_random_string(void);
