// MD5 of files and texts as hexadecimal, over the shared digest helpers.
#include <cstring>

#include <tv_crypto/md5_op.h>

#include "digest_internal.h"

int TV_MD5_File(const char* fname, os_md5 output, int mode)
{
    return tv_digest_file(fname, EVP_md5(), mode, 1024, output, sizeof(os_md5));
}

int TV_MD5_Str(const char* str, long length, os_md5 output)
{
    const size_t size = length < 0 ? strlen(str) : static_cast<size_t>(length);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
    {
        return -1;
    }
    // MD5 may be unavailable (FIPS); no digest is then written.
    const bool done = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(ctx, str, size) == 1 &&
                      EVP_DigestFinal_ex(ctx, digest, &digest_length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!done)
    {
        output[0] = '\0';
        return -1;
    }
    tv_digest_hex(digest, digest_length, output);
    return 0;
}
