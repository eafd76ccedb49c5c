// The SHA-1 calls of sha1_op.cpp, for portald's legacy upgrades and the database daemon.
#pragma once
// SHA-1 of texts, buffers and files as lowercase hexadecimal text, and a
// running digest the caller owns.
#include <cstddef>
#include <sys/types.h>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef char os_sha1[41];

int TV_SHA1_File(const char* fname, os_sha1 output, int mode);
// Negative length: up to the terminating zero.
int TV_SHA1_Str(const char* str, ssize_t length, os_sha1 output);
int TV_SHA1_Buffer(const void* buffer, size_t length, os_sha1 output);
// Digest of the texts concatenated; the list ends with a null pointer.
int TV_SHA1_Strings(os_sha1 output, ...);
void TV_SHA1_Hex(const unsigned char md[20], os_sha1 output);

// Restarts *c, digests at most nbytes of the file and leaves *c open for more
// data. 0; -1 file not opened or not read; -2 inode differs from fd_check
// (0: no check); -3 no context.
int TV_SHA1_File_Nbytes_with_fp_check(const char* fname, EVP_MD_CTX** c, os_sha1 output, int mode, ssize_t nbytes,
                                      ino_t fd_check);
int TV_SHA1_File_Nbytes(const char* fname, EVP_MD_CTX** c, os_sha1 output, int mode, ssize_t nbytes);
void TV_SHA1_Update(EVP_MD_CTX* c, const void* data, size_t length);
// Adds the text when given, then writes the digest so far when output is given.
void TV_SHA1_UpdateStr(EVP_MD_CTX* c, os_sha1 output, const char* data);
