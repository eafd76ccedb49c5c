// The write-behind of a fast-growing channel file, on a thread of its own.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace streamlog
{
// Hands a fast-growing file to the disk a window at a time behind its
// writer, and lets the pages of the windows written long ago go, on a thread
// of its own: the disk's writes of a file that grows by a gigabyte a second
// cost about as much as the writes themselves, and done on the writer's
// thread they would slow it down as much as the page cache's throttling did.
// Left to the kernel, such a file fills memory with dirty pages, and its writes
// then wait on the reclaim and throttling of the whole page cache.
class WriteBehind
{
public:
    // Windows handed to the disk, and how far behind the writes a window's pages go.
    static constexpr uint64_t WINDOW = 8 * 1024 * 1024;
    static constexpr uint64_t LAG = 256 * 1024 * 1024;

    WriteBehind();
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The windows of the open file `fd` before `end` (a window's end) are full:
    // they are handed over. A file other than the last one given (`file`
    // counts the files, from 1) starts afresh at `from`, the first window the
    // writer filled in it.
    void filled(int fd, uint64_t file, uint64_t from, uint64_t end);
    // The writer closes its file: the thread lets go of it too, so that a
    // rotated file that is removed does not keep its space.
    void release();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop {false};
    // The last file given, and the thread's own duplicate of its descriptor
    // until the thread takes it, closing the one it had; then what is asked.
    uint64_t m_file {0};
    int m_pendingFd {-1};
    bool m_newFile {false};
    uint64_t m_start {0};
    uint64_t m_end {0};
    std::thread m_thread;
};
} // namespace streamlog
