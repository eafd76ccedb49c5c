// Include-cycles fixture, circle: the open module's header, which the log includes.
#pragma once
// Opens that the log uses.
int open_file(const char* path);
