#pragma once
// File operations of the daemons: no-follow and vetted opens.
#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

typedef struct gzFile_s* gzFile;

// 1 for a plain file name: not empty, not "." or "..", no "/".
int w_is_single_name(const char* name);
// True for "..", "../x", "x/.." and "x/../y"; "." is not.
int w_path_has_dotdot(const char* path);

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
// Copies all of src into dst from its start; 0 or -1 with errno.
int w_copy_fd(int src, int dst);
// rename, or a copy with the source's mode through no-follow opens; 0 or -1 with errno.
int w_move_file_nofollow(const char* source, const char* destination);

// Opens a path whose symbolic links are each checked before they are followed
// (see file_op.cpp); -1 with errno, EAGAIN when the path changed meanwhile.
int w_open_vetted(const char* path, int follow);
// w_open_vetted with the final link followed, retried while the path keeps changing; mode "r" or "rb".
FILE* w_fopen_vetted_follow(const char* path, const char* mode);
// fstat that also works on O_PATH descriptors.
int w_fstat_any(int fd, struct stat* st);
