// The vetted opens of vetted_open.cpp, for the compressors, content tests and checksums.
#pragma once
// Opens of paths whose symbolic links are each checked (owner, directory, hard links)
// before they are followed; for the compressors, content tests and checksums of files.
#include <cstdio>

// -1 with errno, EAGAIN when the path changed meanwhile; follow 0 refuses a final link.
int w_open_vetted(const char* path, int follow);
// w_open_vetted with the final link followed, retried while the path keeps changing; mode "r" or "rb".
FILE* w_fopen_vetted_follow(const char* path, const char* mode);
