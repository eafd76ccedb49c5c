// thread_slot::ofThisThread, the calling thread's slot number for per-thread structures.
#pragma once
#include <atomic>
#include <cstddef>

namespace thread_slot
{
// The calling thread's number, given in turn as threads first ask (0, 1, 2, ...). A structure
// with one slot per thread takes it modulo its slot count: the threads busy at once then rarely
// share a slot, and those that do must still be safe together.
inline std::size_t ofThisThread() noexcept
{
    static std::atomic<std::size_t> next {0};
    thread_local const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}
} // namespace thread_slot
