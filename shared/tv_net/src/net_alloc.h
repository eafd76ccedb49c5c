// The allocation helper private to the socket library.
#pragma once
// Allocation failures end the daemon with the library's memory message.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <shared/debug_op.h>

inline char* tv_net_alloc(size_t size, const char* file, int line, const char* func)
{
    void* block = calloc(1, size);
    if (block == nullptr)
    {
        log_critical_exit(file, line, func, MEM_ERROR, errno, strerror(errno));
    }
    return static_cast<char*>(block);
}

#define TV_NET_ALLOC(count, size) tv_net_alloc((count) * (size), __FILE__, __LINE__, __func__)
