// onEachPoolThread of eachPoolThread.cpp, private to the HTTPS server.
#pragma once
// Work that must run on every thread of the I/O pool, such as what a thread
// keeps for itself.

// A standard header before asio's: asio picks how it frees what it allocates
// from the library's macros, and a file that included asio first would free
// with operator delete what the others took with aligned_alloc.
#include <cstddef>

#include <asio/io_context.hpp>

namespace portald::http
{

// Runs work once on each of the threads threads that run io, then last once:
// as many tasks as threads are posted, and each waits until all have begun,
// so that no thread takes two. A thread that stays busy is waited for a
// moment only; the others go on without it.
void onEachPoolThread(asio::io_context& io, unsigned threads, void (*work)(), void (*last)());

} // namespace portald::http
