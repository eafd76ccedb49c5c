// SHA-1 of files, strings and buffers as hex text, for the key table, the database
// daemon and the agent-communication daemon's legacy upgrades.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

#include <openssl/sha.h>

#include <shared/debug_op.h>
#include <shared/vetted_open.h>
#include <tv_crypto/sha1_op.h>

#include "digest_internal.h"

namespace
{
// Digest of a copy, so the running context stays open for more data.
void write_running_digest(EVP_MD_CTX* c, os_sha1 output)
{
    // Clearing the output first means that a failed allocation, copy or finish below leaves the
    // caller an empty string and not an older digest.
    memset(output, 0, sizeof(os_sha1));
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr)
    {
        return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_MD_CTX_copy_ex(copy, c) == 1 && EVP_DigestFinal_ex(copy, digest, &length) == 1)
    {
        tv_digest_hex(digest, length, output);
    }
    EVP_MD_CTX_free(copy);
}
} // namespace

// Streams the file through SHA-1 with a 2048-byte read size. A file that cannot be opened or read
// gives -1 and an empty output.
int TV_SHA1_File(const char* fname, os_sha1 output, int mode)
{
    return tv_digest_file(fname, EVP_sha1(), mode, 2048, output, sizeof(os_sha1));
}

int TV_SHA1_Str(const char* str, ssize_t length, os_sha1 output)
{
    // A negative length takes the text up to its terminator. With length 3, "abcdef" gives the
    // digest of "abc".
    const size_t size = length < 0 ? strlen(str) : static_cast<uint32_t>(length);
    return TV_SHA1_Buffer(str, size, output);
}

int TV_SHA1_Buffer(const void* buffer, size_t length, os_sha1 output)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(static_cast<const unsigned char*>(buffer), length, md);
    TV_SHA1_Hex(md, output);
    return 0;
}

// The arguments must all be C strings, and a null pointer must end the list, since nothing else
// stops the loop. The texts are hashed back to back without a separator: "ab", "c" and "a", "bc"
// give the same digest.
int TV_SHA1_Strings(os_sha1 output, ...)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
    {
        output[0] = '\0';
        return -1;
    }
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    va_list args;
    va_start(args, output);
    for (const char* text = va_arg(args, const char*); text != nullptr; text = va_arg(args, const char*))
    {
        EVP_DigestUpdate(ctx, text, strlen(text));
    }
    va_end(args);
    unsigned char md[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, md, &length);
    EVP_MD_CTX_free(ctx);
    TV_SHA1_Hex(md, output);
    return 0;
}

void TV_SHA1_Hex(const unsigned char md[20], os_sha1 output)
{
    tv_digest_hex(md, SHA_DIGEST_LENGTH, output);
}

// Hashes the first nbytes bytes of a file into the caller's context and leaves that context open,
// so more data can be added with TV_SHA1_Update. Returns 0 on success, -1 when the file cannot be
// opened or read, -2 when its inode is not fd_check, and -3 without a context.
int TV_SHA1_File_Nbytes_with_fp_check(const char* fname, EVP_MD_CTX** c, os_sha1 output, int mode, ssize_t nbytes,
                                      ino_t fd_check)
{
    if (c == nullptr || *c == nullptr)
    {
        mdebug1("Context for file '%s' can not be NULL.", fname);
        return -3;
    }
    memset(output, 0, sizeof(os_sha1));
    // Starts the context afresh, so one context can serve file after file; whatever it held before
    // is dropped.
    EVP_DigestInit_ex(*c, EVP_sha1(), nullptr);
    FILE* fp = w_fopen_vetted_follow(fname, mode ? "r" : "rb");
    if (fp == nullptr)
    {
        return -1;
    }
    // Zero turns the check off. The inode is taken from the open stream and not from the path, so
    // it is that of the file whose bytes are read below.
    if (fd_check != 0)
    {
        struct stat st;
        if (fstat(fileno(fp), &st) != 0)
        {
            merror("(1118): Could not retrieve information of file '%s' due to [(%d)-(%s)].", fname, errno,
                   strerror(errno));
        }
        else if (st.st_ino != fd_check)
        {
            mdebug1("The inode does not belong to file '%s'. The hash of the file will be ignored.", fname);
            fclose(fp);
            return -2;
        }
    }
    // A negative count becomes 0, which hashes no bytes.
    const int rc = tv_digest_stream(*c, fp, 2048, nbytes < 0 ? 0 : nbytes);
    fclose(fp);
    if (rc != 0)
    {
        return -1;
    }
    write_running_digest(*c, output);
    return 0;
}

int TV_SHA1_File_Nbytes(const char* fname, EVP_MD_CTX** c, os_sha1 output, int mode, ssize_t nbytes)
{
    return TV_SHA1_File_Nbytes_with_fp_check(fname, c, output, mode, nbytes, 0);
}

void TV_SHA1_Update(EVP_MD_CTX* c, const void* data, size_t length)
{
    if (data != nullptr && length != 0)
    {
        EVP_DigestUpdate(c, data, length);
    }
}

// Either pointer may be null: without data it only reports the digest so far, without output it
// only adds the text.
void TV_SHA1_UpdateStr(EVP_MD_CTX* c, os_sha1 output, const char* data)
{
    if (data != nullptr)
    {
        EVP_DigestUpdate(c, data, strlen(data));
    }
    if (output != nullptr)
    {
        write_running_digest(c, output);
    }
}
