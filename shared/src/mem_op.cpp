// Growing null-terminated arrays and texts, and the wiping of buffers, for the
// crypto library and the database clients.
#include <shared/mem_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alloc_fatal.h"

namespace
{
// A null array counts as empty, which lets callers start a list from nullptr.
size_t countOf(void* const* array)
{
    size_t n = 0;
    while (array != nullptr && array[n] != nullptr)
    {
        ++n;
    }
    return n;
}
} // namespace

void** tv_AddPtArray(void* pointer, void** array)
{
    const size_t n = countOf(array);
    // Two more slots than entries: one for the new pointer and one for the terminator, so 3
    // entries need 5. The array may move, so the caller must go on with the returned pointer and
    // drop the old one.
    auto** grown = TV_CHECKED(static_cast<void**>(realloc(array, (n + 2) * sizeof(void*))));
    grown[n] = pointer;
    grown[n + 1] = nullptr;
    return grown;
}

// The array holds its own copy of text, which tv_FreeArray releases with the rest.
char** tv_AddStrArray(const char* text, char** array)
{
    char* copy = TV_CHECKED(strdup(text));
    return reinterpret_cast<char**>(tv_AddPtArray(copy, reinterpret_cast<void**>(array)));
}

int tv_IsStrOnArray(const char* text, char** array)
{
    if (text == nullptr || array == nullptr)
    {
        return 0;
    }
    for (char** item = array; *item != nullptr; ++item)
    {
        if (strcmp(*item, text) == 0)
        {
            return 1;
        }
    }
    return 0;
}

void tv_FreeArray(char* pointer, char** array)
{
    free(pointer);
    if (array == nullptr)
    {
        return;
    }
    for (char** item = array; *item != nullptr; ++item)
    {
        free(*item);
    }
    free(array);
}

// Takes over text: it is reallocated, or freed when that fails, so the caller may use only the
// result. A null text starts a new string, and null comes back when memory runs out.
char* tv_LoadString(char* text, const char* append)
{
    if (text == nullptr)
    {
        char* copy = strdup(append);
        if (copy == nullptr)
        {
            merror(MEM_ERROR, errno, strerror(errno));
        }
        return copy;
    }
    const size_t length = strlen(text);
    const size_t extra = strlen(append);
    char* grown = static_cast<char*>(realloc(text, length + extra + 1));
    if (grown == nullptr)
    {
        merror(MEM_ERROR, errno, strerror(errno));
        free(text);
        return nullptr;
    }
    // The extra byte copies the terminator of append.
    memcpy(grown + length, append, extra + 1);
    return grown;
}

void* tv_FillBytes(void* buffer, unsigned char value, size_t length)
{
    // Writing through volatile keeps the compiler from dropping the wipe of a buffer that is not
    // read afterwards.
    volatile auto* bytes = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
    {
        bytes[i] = value;
    }
    return buffer;
}
