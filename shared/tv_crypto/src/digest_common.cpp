// Hex output and the streaming of files through a digest, shared by the MD5,
// SHA-1 and SHA-256 helpers.
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <text/hex.hpp>
#include <shared/file_info.h>

#include "digest_internal.h"

// Runs a file through an OpenSSL digest in segments, so memory use does not grow with the file,
// and writes the result as hex. tv_digest_file owns the stream and the context, feeds them through
// tv_digest_stream and formats with tv_digest_hex, which needs 2 * count + 1 bytes of output. When
// it fails, the output is left zeroed.
void tv_digest_hex(const unsigned char* md, size_t count, char* output)
{
    base::utils::hexInto(std::span(md, count), output);
    output[2 * count] = '\0';
}

int tv_digest_stream(EVP_MD_CTX* ctx, FILE* fp, size_t segment, long long limit)
{
    std::vector<unsigned char> buffer(segment);
    long long left = limit;
    while (limit < 0 || left > 0)
    {
        size_t want = segment;
        // With a limit of 10 and segments of 4 the rounds ask for 4, 4 and 2 bytes.
        if (limit >= 0 && static_cast<unsigned long long>(left) < want)
        {
            want = static_cast<size_t>(left);
        }
        size_t n = fread(buffer.data(), 1, want, fp);
        if (n > 0)
        {
            EVP_DigestUpdate(ctx, buffer.data(), n);
            left -= static_cast<long long>(n);
        }
        // A short read means the end or an error; ferror below tells which.
        if (n < want)
        {
            break;
        }
    }
    // A file that could not be read must not pass for an empty one.
    return ferror(fp) ? -1 : 0;
}

int tv_digest_file(const char* fname, const EVP_MD* md, int mode, size_t segment, char* output, size_t output_size)
{
    memset(output, 0, output_size);
    FILE* fp = w_fopen(fname, mode ? "r" : "rb");
    if (fp == nullptr)
    {
        return -1;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
    {
        fclose(fp);
        return -1;
    }
    int rc = -1;
    if (EVP_DigestInit_ex(ctx, md, nullptr) == 1 && tv_digest_stream(ctx, fp, segment, -1) == 0)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx, digest, &length) == 1)
        {
            tv_digest_hex(digest, length, output);
            rc = 0;
        }
    }
    EVP_MD_CTX_free(ctx);
    fclose(fp);
    if (rc != 0)
    {
        memset(output, 0, output_size);
    }
    return rc;
}
