// The content tests of content_op.cpp, used by portald's shared-file scan.
#pragma once
// What a file holds: text in ASCII or UTF-8, a UCS-2 byte-order mark, or binary bytes.
#include <cstdio>

// 0 when ASCII or valid UTF-8 within the limits; 1 otherwise or when it cannot be opened.
int is_ascii_utf8(const char* path, unsigned int max_lines, unsigned int max_chars);
// 1 for a little-endian byte-order mark (or an unreadable file), 2 for big-endian, else 0.
int is_usc2(const char* path);
// 0 for a text file without zero bytes, 1 otherwise or when it cannot be opened.
int checkBinaryFile(const char* path);
// The same from the stream's position on; the stream stays open.
int checkBinaryStream(FILE* fp);
