// The merged-file calls of merge_op.cpp, used by portald's shared-file scan.
#pragma once
// Merged files: a group's shared files packed into one stream of "!<size> <name>\n"
// headers each followed by exactly that many bytes; "#" lines may precede a header.
#include <cstdio>

// Appends one file; prefix is the length cut from the path to form the entry name
// (negative: the file's last name). Only a regular file is read, never through a link.
// 1 appended, 0 failed (the output must not be published).
int MergeAppendFile(FILE* out, const char* path, int prefix);
// The same from a stream opened by the caller (read from its start, left open); path
// names the entry as above.
int MergeAppendStream(FILE* out, FILE* in, const char* path, int prefix);
// 1 when the merged file is well formed, 0 otherwise.
int unmerge_test(const char* path, int text_mode);
// Writes every entry under dir (NULL or empty: the current directory). 0 failed,
// 1 every entry saved, 2 every valid entry saved and at least one skipped for its name.
// Saved names are appended to *list when list is given.
int unmerge_file(const char* path, const char* dir, int text_mode, char*** list);
