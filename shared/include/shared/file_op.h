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

// Files, PID files and daemonising. Relative paths are taken from the current
// directory, which a daemon sets to its home at start-up.
#include <dirent.h>

typedef struct temp_file_t
{
    char* name; // caller frees
    FILE* fp;   // open for writing; caller closes
} temp_file_t;

// Home directory (new string); ends the process when none is found.
char* w_homedir(const char* argv0);
void goDaemon(void);
void goDaemonLight(void);
// One running copy per home: makes var/run/<name>-<pid>.pid this process's
// lock, before it goes to the background; -1 with an error line naming the
// running copy's pid when another holds one.
int LockPID(const char* name);
int CreatePID(const char* name, int pid);
int DeletePID(const char* name);
void DeleteState(void);
// The host line, built once; not to be freed.
const char* get_system_info_string(void);

int mkdir_ex(const char* path);
// Sorted entry names, NULL-terminated; NULL when the directory cannot be opened.
char** wreaddir(const char* dir);
float DirSize(const char* dir);
int clear_dir_except(const char* dir, const char* const* keep);
int clear_dir(const char* dir);
int remove_path_recursive(const char* path);

int TempFile(temp_file_t* out, const char* source, int copy);
int TV_MoveFile(const char* source, const char* destination);
int rename_ex(const char* source, const char* destination);
int mkstemp_ex(char* tmp_path);
// mode "b" binary, "a" append, otherwise write; text written first when given.
int w_copy_file(const char* source, const char* destination, char mode, const char* text, int silent);
// The same from a stream the caller opened and closes; source names it in messages.
int w_copy_stream(FILE* in, const char* source, const char* destination, char mode, const char* text, int silent);
// New NUL-terminated buffer of a file of at most max bytes, or NULL.
char* w_get_file_content(const char* path, long max);
FILE* w_get_file_pointer(const char* path);
int w_is_in_path(const char* name);
char* w_abspath(const char* path, char* buffer, size_t size);

int w_access(const char* path, int mode);
DIR* w_opendir(const char* path);
int w_stat(const char* path, struct stat* st);
FILE* w_fopen(const char* path, const char* mode);
char* w_basename(char* path);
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
bool is_absolute_path(const char* path);
int w_path_with_slash(const char* path, char* buffer, size_t size);
void w_path_to_backslashes(char* path);
char* w_random_string(void);
