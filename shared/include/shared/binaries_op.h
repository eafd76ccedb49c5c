// get_binary_path, defined in binaries_op.cpp.
#pragma once
// Finding a program by name on the search path.

// 0 and a copy of the full path in *path when a regular file of that name is
// found ("/..." is taken as it is); -1 and a copy of the name otherwise.
int get_binary_path(const char* command, char** path);
