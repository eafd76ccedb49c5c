// A full disk for the tests, stood in for by a file size limit on the test process.
#pragma once
// A full disk stood in for by a file size limit on the test process: a write
// past it writes what fits and then fails with EFBIG, as on a filesystem that
// fills. Holds for the whole process while it lives.
#include <sys/resource.h>

#include <csignal>

namespace testutils
{
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { release(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Space returns.
    void release()
    {
        if (m_active)
        {
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
            std::signal(SIGXFSZ, m_handler);
            m_active = false;
        }
    }

private:
    rlimit m_saved {};
    void (*m_handler)(int) {nullptr};
    bool m_active {true};
};
} // namespace testutils
