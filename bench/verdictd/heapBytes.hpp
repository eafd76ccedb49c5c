// heapBytes, the bytes a benchmark program's threads ask of the heap, counted
// by the program's own malloc, calloc and realloc in front of the C library's.
#pragma once
// Included by one source of a program only: it defines the allocation
// functions for the whole process, its libraries included. Under the
// sanitizers, whose allocator must see every block, nothing is counted.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace verdictd::bench
{
inline std::atomic<uint64_t> g_heapBytes {0};

// The bytes asked of the heap since the start, or 0 when they are not counted.
inline uint64_t heapBytes()
{
    return g_heapBytes.load(std::memory_order_relaxed);
}
} // namespace verdictd::bench

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C"
{
    void* __libc_malloc(std::size_t size) noexcept;
    void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
    void* __libc_realloc(void* block, std::size_t size) noexcept;

    void* malloc(std::size_t size) noexcept
    {
        verdictd::bench::g_heapBytes.fetch_add(size, std::memory_order_relaxed);
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        verdictd::bench::g_heapBytes.fetch_add(count * size, std::memory_order_relaxed);
        return __libc_calloc(count, size);
    }

    void* realloc(void* block, std::size_t size) noexcept
    {
        verdictd::bench::g_heapBytes.fetch_add(size, std::memory_order_relaxed);
        return __libc_realloc(block, size);
    }
}
#endif
