// The MD5 calls of md5_op.cpp, for portald's merged-file and 4.x layout sums.
#pragma once
// MD5 of texts and files as lowercase hexadecimal text.

typedef char os_md5[33];

// Mode flag non-zero opens the file in text mode; 0 or -1.
int TV_MD5_File(const char* fname, os_md5 output, int mode);
// Negative length: up to the terminating zero; 0 or -1.
int TV_MD5_Str(const char* str, long length, os_md5 output);
