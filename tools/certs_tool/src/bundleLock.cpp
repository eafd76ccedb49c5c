// FileLock, the lock file beside the CA bundle held by a changing command.
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{
namespace
{
int callLock(const LockOp& lockOp, int fd, int operation)
{
    return lockOp ? lockOp(fd, operation) : ::flock(fd, operation);
}

// O_CREAT makes the first command create the lock file, and O_NOFOLLOW makes a symlink at that
// path fail with ELOOP, which gets its own message.
constexpr int kLockFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
} // namespace

// Takes over a descriptor that is already locked; the constructor does not lock it.
FileLock::FileLock(int fd, LockOp lockOp)
    : fd_(fd)
    , lockOp_(std::move(lockOp))
{
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , lockOp_(std::move(other.lockOp_))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other)
    {
        // The lock held so far is given up before the other one is taken over, or its descriptor
        // would leak.
        release();
        fd_ = std::exchange(other.fd_, -1);
        lockOp_ = std::move(other.lockOp_);
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release() noexcept
{
    if (fd_ != -1)
    {
        callLock(lockOp_, fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

// Opens the lock file, checks it, waits for the exclusive lock, then confirms that the name still
// leads to the same file. Failures after the open close the descriptor, so a result without a lock
// leaves nothing held.
LockResult acquireBundleLock(int directoryFd, const std::string& name, const std::string& shownPath, LockOp lockOp)
{
    LockResult result;
    int fd = ::openat(directoryFd, name.c_str(), kLockFlags, 0600);
    if (fd < 0)
    {
        result.errorNumber = errno;
        result.message = result.errorNumber == ELOOP
                             ? "lock path is a symlink: " + shownPath
                             : "cannot open the lock file at " + shownPath + " (" + errnoText(result.errorNumber) + ")";
        return result;
    }
    struct stat locked {};
    if (::fstat(fd, &locked) != 0)
    {
        result.errorNumber = errno;
        result.message = "cannot stat the lock file at " + shownPath + " (" + errnoText(result.errorNumber) + ")";
        ::close(fd);
        return result;
    }
    if (!S_ISREG(locked.st_mode) || locked.st_uid != 0)
    {
        result.message = "lock file at " + shownPath + " is not a root-owned regular file";
        ::close(fd);
        return result;
    }
    // Blocks until the current holder lets go. A signal may interrupt the wait with EINTR, which
    // just starts it again.
    while (callLock(lockOp, fd, LOCK_EX) != 0)
    {
        if (errno == EINTR)
        {
            continue;
        }
        result.errorNumber = errno;
        result.message = "cannot lock " + shownPath + " (" + errnoText(result.errorNumber) + ")";
        ::close(fd);
        return result;
    }
    // Owned from here on, so the early returns below unlock and close through the destructor.
    FileLock held(fd, std::move(lockOp));
    // A lock file removed or replaced while we waited is not the lock.
    int again = ::openat(directoryFd, name.c_str(), kLockFlags, 0600);
    if (again < 0)
    {
        result.errorNumber = errno;
        result.message = "lock file identity changed while waiting: " + shownPath;
        return result;
    }
    struct stat current {};
    // If the file was deleted and recreated during the wait, another process could lock the new
    // file while this one holds the old. Our open descriptor keeps the old inode number from being
    // reused, so differing files cannot compare equal. Closing the second descriptor leaves the
    // lock alone, because flock belongs to the open file description.
    bool same = ::fstat(again, &current) == 0 && current.st_dev == locked.st_dev && current.st_ino == locked.st_ino;
    ::close(again);
    if (!same)
    {
        result.message = "lock file identity changed while waiting: " + shownPath;
        return result;
    }
    result.lock.emplace(std::move(held));
    return result;
}
} // namespace manager_certs
