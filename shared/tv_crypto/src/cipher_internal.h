// The Blowfish-CBC block loop of cipher_op.cpp, apart so the codec's test can reach it.
#pragma once
#include <cstddef>

namespace tv_crypto_detail
{
// Blowfish-CBC over whole 8-byte blocks with a key of any length up to 72 bytes;
// false when the length is not a multiple of the block.
bool blowfishCbc(const unsigned char* input, unsigned char* output, size_t length, const unsigned char* key,
                 size_t keyLength, const unsigned char iv[8], bool encipher);
} // namespace tv_crypto_detail
