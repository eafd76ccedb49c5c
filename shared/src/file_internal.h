// Fd and the file helpers private to the library's file sources.
#pragma once
// What the file modules of this library (opens, walks, copies, directories, daemon
// files) share: an owned descriptor, the -1-with-errno return and the path bound.
#include <cerrno>
#include <cstddef>

#include <sys/stat.h>
#include <unistd.h>

namespace file_io
{
// The longest path text taken or built, terminator aside; Linux's PATH_MAX.
constexpr size_t kPathMax = 4096;

// Closes on scope exit unless released.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
        {
            const int saved = errno;
            close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

inline int failWith(int error)
{
    errno = error;
    return -1;
}

inline bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace file_io
