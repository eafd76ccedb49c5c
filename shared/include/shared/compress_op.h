// The gzip file calls of compress_op.cpp, used by the database daemon and log rotation.
#pragma once
// Whole-file gzip compression and decompression.
// The (de)compressors set the process file-creation mask to 027 and leave it so; their
// output appears under its name only once it is complete and flushed to disk.
#include <cstdio>

// 0 done, -1 error, -2 source skipped (a link, not a regular file, or refused by the vetted open).
int w_compress_gzfile(const char* source, const char* destination);
// 0 or -1 (also for truncated input); the previous destination stays on failure.
int w_uncompress_gzfile(const char* source, const char* destination);
// The same into an open stream (a replacement's, say), flushed; destination names it in messages.
int w_uncompress_gzfile_to(const char* source, FILE* out, const char* destination);
// 0 done, 1 neither bzip2 nor gzip, otherwise the failing decompressor's result.
int w_uncompress_bz2_gz_file(const char* source, const char* destination);
bool is_gz_file(const char* path);
bool is_bz2_file(const char* path);
