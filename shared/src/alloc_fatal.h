// tv_checked_alloc and tv_dup_view, private to the library's sources.
#pragma once
// Allocation failures end the daemon with the library's memory message, under
// the name of the function that allocated.
#include <cerrno>
#include <cstring>

#include <shared/debug_op.h>

template<typename T>
T* tv_checked_alloc(T* pointer, const char* file, int line, const char* func)
{
    if (pointer == nullptr)
    {
        log_critical_exit(file, line, func, MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

#define TV_CHECKED(expr) tv_checked_alloc((expr), __FILE__, __LINE__, __func__)

#include <cstdlib>
#include <string_view>

// New NUL-terminated copy of a byte range.
inline char* tv_dup_view(std::string_view text)
{
    char* out = TV_CHECKED(static_cast<char*>(malloc(text.size() + 1)));
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}
