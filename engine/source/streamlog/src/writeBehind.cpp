// The write-behind thread: hands full windows of a fast-growing file to the disk
// and drops the pages of windows written long ago.
#include "writeBehind.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <base/process.hpp>

namespace streamlog
{
WriteBehind::WriteBehind()
    : m_thread([this] { run(); })
{
}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_pendingFd >= 0)
    {
        ::close(m_pendingFd);
    }
}

void WriteBehind::filled(int fd, uint64_t file, uint64_t from, uint64_t end)
{
    {
        std::lock_guard lock(m_mutex);
        if (file != m_file)
        {
            // Duplicated here, while the writer holds it open.
            const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own < 0)
            {
                return;
            }
            if (m_pendingFd >= 0)
            {
                ::close(m_pendingFd);
            }
            m_pendingFd = own;
            m_newFile = true;
            m_file = file;
            m_start = from - from % WINDOW;
        }
        m_end = end;
    }
    m_wake.notify_one();
}

void WriteBehind::release()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pendingFd >= 0)
        {
            ::close(m_pendingFd);
        }
        m_pendingFd = -1;
        m_newFile = true;
        m_file = 0;
        m_start = m_end = 0;
    }
    m_wake.notify_one();
}

void WriteBehind::run()
{
    base::process::setThreadName("ChannelBehind");
    int fd = -1;
    // Where the windows not yet handed to the disk, and those still in memory, begin.
    uint64_t started = 0;
    uint64_t dropped = 0;
    for (;;)
    {
        uint64_t end = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_newFile || m_end != started; });
            if (m_stop)
            {
                break;
            }
            if (m_newFile)
            {
                if (fd >= 0)
                {
                    ::close(fd);
                }
                fd = m_pendingFd;
                m_pendingFd = -1;
                m_newFile = false;
                started = dropped = m_start;
            }
            end = m_end;
            if (end < started)
            {
                // The file was cut back after a failed write.
                started = dropped = end - end % WINDOW;
                m_end = started;
                continue;
            }
        }
        // Errors of these calls are those of the writes, which the writer reports.
        while (end - started >= WINDOW)
        {
            ::sync_file_range(fd, static_cast<off_t>(started), WINDOW, SYNC_FILE_RANGE_WRITE);
            started += WINDOW;
        }
        while (started - dropped > LAG)
        {
            ::sync_file_range(fd,
                              static_cast<off_t>(dropped),
                              WINDOW,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd, static_cast<off_t>(dropped), WINDOW, POSIX_FADV_DONTNEED);
            dropped += WINDOW;
        }
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
}
} // namespace streamlog
