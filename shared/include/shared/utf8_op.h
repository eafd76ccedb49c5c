// The UTF-8 calls of utf8_op.cpp, used by portald's control messages.
#pragma once
// UTF-8 well-formedness (RFC 3629), filtering and cutting.
#include <cstddef>

// First byte that does not begin a well-formed sequence, or the terminating zero.
const char* w_utf8_first_invalid(const char* text);
int w_utf8_is_valid(const char* text);
// New text with each bad byte replaced by U+FFFD (replace set) or dropped.
char* w_utf8_filter(const char* text, int replace);
// Length of at most n bytes that does not cut a character.
size_t w_utf8_cut_length(const char* text, size_t n);
