// The helpers of digest_common.cpp, private to the MD5, SHA-1 and SHA-256 sources.
#pragma once
// Code common to the digest helpers.
#include <cstddef>
#include <cstdio>

#include <openssl/evp.h>

// Lowercase hex of count bytes, terminated.
void tv_digest_hex(const unsigned char* md, size_t count, char* output);

// Feeds up to limit bytes of the stream (all when limit is negative) into the
// context in segments of segment bytes; -1 on a read error.
int tv_digest_stream(EVP_MD_CTX* ctx, FILE* fp, size_t segment, long long limit);

// Opens the file and digests all of it; 0, or -1 when it cannot be opened or
// read or no context can be made.
int tv_digest_file(const char* fname, const EVP_MD* md, int mode, size_t segment, char* output, size_t output_size);
