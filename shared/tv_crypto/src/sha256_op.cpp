// SHA-256 of files and texts as hexadecimal, over the shared digest helpers.
#include <algorithm>
#include <cstring>

#include <tv_crypto/sha256_op.h>

#include "digest_internal.h"

int TV_SHA256_File(const char* fname, os_sha256 output, int mode)
{
    return tv_digest_file(fname, EVP_sha256(), mode, 2048, output, sizeof(os_sha256));
}

namespace
{
// The text must be a terminated string; a null pointer would fail in strlen.
void sha256_of(const char* str, unsigned char digest[32])
{
    unsigned int length = 0;
    EVP_Digest(str, strlen(str), digest, &length, EVP_sha256(), nullptr);
}
} // namespace

void TV_SHA256_String(const char* str, os_sha256 output)
{
    unsigned char digest[32];
    sha256_of(str, digest);
    tv_digest_hex(digest, sizeof(digest), output);
}

void TV_SHA256_String_sized(const char* str, char* output, int size)
{
    unsigned char digest[32];
    sha256_of(str, digest);
    // The size counts hex characters without the terminator, two for each digest byte. So 32 gives
    // 16 bytes, 128 is capped at the full 32 bytes, and zero or less gives none.
    const size_t count = size > 0 ? std::min(static_cast<size_t>(size) / 2, sizeof(digest)) : 0;
    tv_digest_hex(digest, count, output);
}
