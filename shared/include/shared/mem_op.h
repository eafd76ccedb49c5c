// The array and text helpers of mem_op.cpp, for the key store, cipher and db queries.
#pragma once
// Growing null-terminated arrays of pointers and texts, growing texts, wiping buffers.
#include <cstddef>

// The array (possibly moved) with the item appended and a null after it.
void** tv_AddPtArray(void* pointer, void** array);
// The array with an owned copy of the text appended.
char** tv_AddStrArray(const char* text, char** array);
int tv_IsStrOnArray(const char* text, char** array);
// Frees the pointer, every element of the array and the array.
void tv_FreeArray(char* pointer, char** array);
// The first text grown by the second (a copy of the second for a null first);
// null when memory is short, with the first text freed.
char* tv_LoadString(char* text, const char* append);
// Writes the byte over the buffer in a way the compiler cannot drop.
void* tv_FillBytes(void* buffer, unsigned char value, size_t length);
