#pragma once
// Opens that the log uses.
int open_file(const char* path);
