// Streams a shared file to /download and opens it only when it is the shared tree's
// own regular file, so no link or credential file is ever served.
#include <portald/endpoints/fileByteSource.hpp>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <shared/shared_file.h>

namespace portald::endpoints::download
{
namespace
{
// Wraps a file descriptor in a source that delivers exactly the size noted at opening or throws.
// openSharedFile makes the source, read hands out the bytes, and checkNotModified compares the
// open file with the noted size and modification time after each read. A change midway thus ends
// the transfer with an exception instead of passing mixed content off as complete.
[[noreturn]] void throwSystem(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

// Takes ownership of the descriptor, which the destructor closes. If fstat fails here, the time
// stays unknown and later checks compare the size alone.
FileByteSource::FileByteSource(int fd, std::uint64_t size)
    : m_fd(fd)
    , m_size(size)
{
    struct stat status {};
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0)
    {
        m_mtime = status.st_mtim;
        m_mtimeKnown = true;
    }
}

FileByteSource::~FileByteSource()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

uint64_t FileByteSource::read(char* buffer, uint64_t capacity)
{
    // Zero is also the end-of-file result, so a caller must pass a real buffer and capacity to
    // tell the two apart.
    if (buffer == nullptr || capacity == 0 || m_fd < 0)
    {
        return 0;
    }
    ssize_t got;
    do
    {
        got = ::read(m_fd, buffer, capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
    {
        throwSystem("read() failed while streaming a resource");
    }
    if (got > 0)
    {
        m_bytesRead += static_cast<std::uint64_t>(got);
        // With a size of 10, reads of 8 and then 4 bytes make 12 and throw; an end of file after 8
        // throws below.
        if (m_bytesRead > m_size)
        {
            throw std::runtime_error("the resource grew while it was being streamed");
        }
    }
    else if (m_bytesRead != m_size)
    {
        throw std::runtime_error("the resource was truncated while it was being streamed");
    }
    // Runs after the read and before the count is returned, so bytes from a file seen to have
    // changed are not reported to the caller. The final, empty read is checked as well.
    checkNotModified();
    return static_cast<uint64_t>(got);
}

void FileByteSource::checkNotModified() const
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
    {
        throwSystem("fstat() failed while streaming a resource");
    }
    const auto current = static_cast<std::uint64_t>(status.st_size);
    if (current < m_size)
    {
        throw std::runtime_error("the resource was truncated while it was being streamed");
    }
    if (current > m_size)
    {
        throw std::runtime_error("the resource grew while it was being streamed");
    }
    // Catches a rewrite that leaves the size as it was.
    if (m_mtimeKnown && (status.st_mtim.tv_sec != m_mtime.tv_sec || status.st_mtim.tv_nsec != m_mtime.tv_nsec))
    {
        throw std::runtime_error("the resource was modified while it was being streamed");
    }
}

// On failure errno is left as the open set it, and the download handler reads it to choose between
// 404 and 500.
std::optional<std::shared_ptr<FileByteSource>> openSharedFile(const std::string& root, const std::string& path)
{
    struct stat status {};
    int fd;
    do
    {
        fd = w_open_shared_file(root.c_str(), path.c_str(), 0, &status);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        return std::nullopt;
    }
    return std::make_shared<FileByteSource>(fd, static_cast<std::uint64_t>(status.st_size));
}

} // namespace portald::endpoints::download
