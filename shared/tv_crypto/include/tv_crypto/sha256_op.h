// The SHA-256 calls of sha256_op.cpp, for task ids, shared-file sums, the database daemon.
#pragma once
// SHA-256 of texts and files as lowercase hexadecimal text.

typedef char os_sha256[65];

int TV_SHA256_File(const char* fname, os_sha256 output, int mode);
void TV_SHA256_String(const char* str, os_sha256 output);
// First min(size / 2, 32) digest bytes as hex; output holds size + 1 bytes.
void TV_SHA256_String_sized(const char* str, char* output, int size);
