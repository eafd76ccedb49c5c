// The no-follow opens of safe_open.cpp, under the library's file, log and daemon calls.
#pragma once
// Opens that take only a regular file: the last component is never followed as a
// symbolic link, and none waits on a FIFO or device. They log nothing, so the log
// opens its own file with them.
#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

typedef struct gzFile_s* gzFile;

// Opens a regular, singly linked file in a directory without following a link;
// the descriptor is close-on-exec and blocking. -1 with errno on failure.
int w_open_at_nofollow(const char* dir, const char* name, int flags, mode_t mode);
// The same for a path, split at its last "/".
int w_open_path_nofollow(const char* path, int flags, mode_t mode);
// Mode "w", "wb", "a" or "ab"; created with 0640, truncated only once the checks passed.
FILE* w_fopen_at_nofollow(const char* dir, const char* name, const char* mode);
// Existing file, "r+b".
FILE* w_fopen_at_rw_nofollow(const char* dir, const char* name);
// Mode "r" or "rb".
gzFile w_gzopen_at_nofollow(const char* dir, const char* name, const char* mode);
// Read-only stream on a regular file that is not a link; the descriptor stays non-blocking.
FILE* w_fopen_regular_nofollow(const char* path, const char* mode);
// 1 when the descriptor is the regular, singly linked file the path names now.
int w_fd_matches_path(const char* path, int fd);
// fstat that also works on O_PATH descriptors.
int w_fstat_any(int fd, struct stat* st);
