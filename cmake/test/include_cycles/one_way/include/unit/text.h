#pragma once
// Path texts.
int is_name(const char* text);
