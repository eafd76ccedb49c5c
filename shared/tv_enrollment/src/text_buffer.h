// The growable text of text_buffer.cpp, private to the token sources.
#pragma once
// Growable terminated text for the token encoder and describer: starts at 256
// bytes, doubles, refuses an append whose size arithmetic would overflow.
#include <cstdarg>
#include <cstddef>

typedef struct etoken_text_t
{
    char* data;
    size_t length;
    size_t size;
} etoken_text_t;

int etoken_text_init(etoken_text_t* text);
int etoken_text_append(etoken_text_t* text, const char* bytes, size_t length);
int etoken_text_printf(etoken_text_t* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands the text to the caller and leaves the buffer empty.
char* etoken_text_take(etoken_text_t* text);
void etoken_text_free(etoken_text_t* text);
