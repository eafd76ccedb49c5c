#pragma once
// Allocator tuning the server applies at each start.

namespace portald::http
{

// Has the process's allocator give freed pages back to the system on its
// own, without waiting for more allocations: what thousands of connections
// held returns within seconds of their close, even when the process goes
// quiet. jemalloc purges with background threads (they do not survive the
// daemon's fork, so this runs at each start); without it nothing changes.
void returnFreedMemoryInTheBackground() noexcept;

} // namespace portald::http
