// The bzip2 file calls of bzip2_op.cpp, used by compress_op.cpp's conversions.
#pragma once
// Whole-file bzip2 compression and decompression.

// 0 when the destination holds the whole result, -1 otherwise (a destination
// written in part stays on disk).
int bzip2_compress(const char* source, const char* destination);
int bzip2_uncompress(const char* source, const char* destination);
