// Random bytes from a replaceable process-wide source, and hex digits for unique names.
#pragma once
#include <cstddef>
#include <string>

namespace base::utils
{
// Same shape as OpenSSL's RAND_bytes: fills `length` bytes, returns 1 on success.
using RandomSource = int (*)(unsigned char* buffer, int length);

// Fills the buffer from the process-wide random source. Throws
// std::runtime_error when the length exceeds INT_MAX or the source fails.
void fillRandom(void* buffer, std::size_t length);

// Test seam: installs a random source (null: OpenSSL's RAND_bytes) and returns the
// previous one.
RandomSource TEST_setRandomSource(RandomSource source);

// `count` digits of "0123456789abcdef" for names that must not collide, not
// for secrets: a per-thread Mersenne Twister seeded once from the system device.
std::string randomHexDigits(std::size_t count);
} // namespace base::utils
