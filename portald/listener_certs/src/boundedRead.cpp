// Whole-file reads with a size cap for the CA bundle and its publication
// record; anything but a regular file is refused, so a read never blocks.
#include "portald/listener_certs/boundedRead.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portald::http
{

namespace
{

// Owns one file descriptor so that whichever return is taken in readFileBounded closes it. Copying
// is deleted because two owners would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        // A failed open leaves a negative number here, and then there is nothing to close.
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// Leaves the whole file in content on Ok and an empty string on every other outcome, so a caller
// never sees part of a file.
ReadResult readFileBounded(const std::string& path, uint64_t cap, std::string& content)
{
    content.clear();
    // One byte past the cap is read to tell a file of exactly cap bytes from
    // a longer one, so cap plus one must exist.
    if (cap == std::numeric_limits<uint64_t>::max())
    {
        return {ReadCause::CannotRead, EINVAL};
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then refuses it. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
    {
        return {ReadCause::CannotOpen, errno};
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the type belongs to the very file read below even
    // if the path is replaced in between.
    if (::fstat(fd.get(), &status) != 0)
    {
        return {ReadCause::CannotRead, errno};
    }
    if (S_ISDIR(status.st_mode))
    {
        return {ReadCause::CannotRead, EISDIR};
    }
    if (!S_ISREG(status.st_mode))
    {
        return {ReadCause::CannotRead, EOPNOTSUPP};
    }

    // With a cap of 4096 the limit is 4097: a file of 4096 bytes stops at 4096 and passes, a
    // longer one reaches 4097 and becomes OverCap.
    const uint64_t limit = cap + 1;
    char buffer[16384];
    while (content.size() < limit)
    {
        const uint64_t missing = limit - content.size();
        const std::size_t want = missing < sizeof(buffer) ? static_cast<std::size_t>(missing) : sizeof(buffer);
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // Saved first, because clearing the string or closing the descriptor may overwrite
            // errno.
            const int error = errno;
            content.clear();
            return {ReadCause::CannotRead, error};
        }
        if (got == 0)
        {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > cap)
    {
        content.clear();
        return {ReadCause::OverCap, 0};
    }
    return {ReadCause::Ok, 0};
}

std::string describeReadFailure(const ReadFailure& failure, uint64_t cap)
{
    constexpr uint64_t kMebibyte = 1048576;
    switch (failure.cause)
    {
        case ReadCause::CannotOpen:
            return "cannot be opened (" + std::generic_category().message(failure.error) + ")";
        case ReadCause::CannotRead:
            return "cannot be read (" + std::generic_category().message(failure.error) + ")";
        case ReadCause::OverCap:
            // A cap of 2097152 reads as "2 MiB", while 4096 is not a whole number of MiB and reads
            // as "4096-byte".
            if (cap % kMebibyte == 0)
            {
                return "is larger than the " + std::to_string(cap / kMebibyte) + " MiB cap";
            }
            return "is larger than the " + std::to_string(cap) + "-byte cap";
        default: return "could be read";
    }
}

} // namespace portald::http
