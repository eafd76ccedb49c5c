// The file queries of file_info.cpp, used across the library and its daemons.
#pragma once
// What a path or an open stream is (type, size, inode, time, position), thin
// wrappers of the C calls, close-on-exec, and whole-file reads bounded in size.
#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

int w_access(const char* path, int mode);
DIR* w_opendir(const char* path);
int w_stat(const char* path, struct stat* st);
FILE* w_fopen(const char* path, const char* mode);
time_t get_file_mtime(const char* path);
off_t get_file_size(const char* path);
ino_t get_file_inode(const char* path);
// 0 when the path (followed) is of that type, -1 otherwise.
int is_directory(const char* path);
int is_regular_file(const char* path);
int is_socket(const char* path);
// 0 when the path itself is a symbolic link.
int is_link(const char* path);
// 2 directory, 1 not a directory, 0 other failure.
int probe_directory(const char* path);
ino_t get_fp_inode(FILE* fp);
long get_fp_size(FILE* fp);
long w_ftell(FILE* fp);
int w_fseek(FILE* fp, long offset, int whence);
void w_descriptor_cloexec(int fd);
void w_file_cloexec(FILE* fp);

// New NUL-terminated buffer of a file of at most max bytes, or NULL.
char* w_get_file_content(const char* path, long max);
// Read-only stream on a regular file, or NULL.
FILE* w_get_file_pointer(const char* path);
