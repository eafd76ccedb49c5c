// Include-cycles fixture, one way: the text module's header, which open uses.
#pragma once
// Path texts.
int is_name(const char* text);
