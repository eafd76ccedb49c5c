// The directory calls of dir_op.cpp, used by merge_op.cpp and portald's shared files.
#pragma once
// Directories of the daemons: making, listing, sizing and clearing them. Links
// inside a tree are removed or skipped, never followed.

// Makes each missing directory of the path, mode 0770 less the umask.
int mkdir_ex(const char* path);
// Sorted entry names, NULL-terminated; NULL when the directory cannot be opened.
char** wreaddir(const char* dir);
// Bytes of the regular files of the tree; -1 when it cannot be opened.
float DirSize(const char* dir);
// Removes what the directory holds but the files named in keep (paths relative to it,
// NULL-terminated) and the directories on their way; naming a directory keeps nothing.
int clear_dir_except(const char* dir, const char* const* keep);
int clear_dir(const char* dir);
// Removes a file, or a directory with all it holds.
int remove_path_recursive(const char* path);
