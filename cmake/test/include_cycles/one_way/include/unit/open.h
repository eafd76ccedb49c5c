// Include-cycles fixture, one way: the open module's header.
#pragma once
// Opens that the log uses.
int open_file(const char* path);
