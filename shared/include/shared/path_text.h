// The path text calls of path_text.cpp, for the library and the database daemon.
#pragma once
// Path names as text: checks, joins and the absolute form. Nothing here opens a
// file, and nothing logs.
#include <cstddef>

// 1 for a plain file name: not empty, not "." or "..", no "/".
int w_is_single_name(const char* name);
// True for "..", "../x", "x/.." and "x/../y"; "." is not.
int w_path_has_dotdot(const char* path);
bool is_absolute_path(const char* path);
// The path with one "/" at its end into buffer; snprintf's result, 0 for an empty path.
int w_path_with_slash(const char* path, char* buffer, size_t size);
void w_path_to_backslashes(char* path);
// A relative path joined to the current directory, null when that does not fit;
// an absolute one is cut to size.
char* w_abspath(const char* path, char* buffer, size_t size);
char* w_basename(char* path);
// 1 when an executable of that name is in a directory of PATH.
int w_is_in_path(const char* name);
