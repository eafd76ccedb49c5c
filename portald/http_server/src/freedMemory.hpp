// The allocator trim of freedMemory.cpp, private to the HTTPS server.
#pragma once
// How the server has the process's allocator give memory back.

namespace portald::http
{

// Has the process's allocator give freed pages back to the system on its
// own, without waiting for more allocations: what thousands of connections
// held returns within seconds of their close, even when the process goes
// quiet. jemalloc purges with background threads (they do not survive the
// daemon's fork, so this runs at each start); without it nothing changes.
void returnFreedMemoryInTheBackground() noexcept;

// Hands back what the calling thread's allocator cache holds: a thread that
// freed thousands of connections keeps their blocks for itself, and an idle
// thread never gives them back on its own.
void returnThreadCache() noexcept;

// Gives every freed page back to the system now.
void returnFreedPages() noexcept;

} // namespace portald::http
