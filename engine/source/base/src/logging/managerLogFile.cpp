// Opens a manager log file as a lone regular file, creating it with the right mode.
#include <base/logging/managerLog.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace base::logging
{
namespace
{
constexpr int kAppendFlags = O_WRONLY | O_NOCTTY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCreateFlags = kAppendFlags | O_CREAT | O_EXCL;

std::atomic<bool> g_loneFileWarned {false};
} // namespace

int openLoneRegularFile(const ManagerLogDeps& deps, int fd)
{
    if (fd < 0)
    {
        return fd;
    }
    struct stat status {};
    if (deps.fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
    {
        return fd;
    }
    deps.close(fd);
    if (!g_loneFileWarned.exchange(true))
    {
        std::fputs("kelto-engine: not writing a log file: it must be a lone regular file, not a symlink, FIFO, "
                   "device or hard-linked file\n",
                   stderr);
    }
    // Not for want of a descriptor: a held file is let go rather than written on.
    errno = EINVAL;
    return -1;
}

int openManagerLog(const ManagerLogConfig& config, const ManagerLogDeps& deps, const char* path)
{
    const int fd = deps.open(path, kAppendFlags, 0);
    if (fd >= 0 || errno != ENOENT)
    {
        return openLoneRegularFile(deps, fd);
    }
    const int created = deps.open(path, kCreateFlags, 0660);
    if (created < 0)
    {
        // Another writer may have created it in between.
        return errno == EEXIST ? openLoneRegularFile(deps, deps.open(path, kAppendFlags, 0)) : -1;
    }
    if (openLoneRegularFile(deps, created) < 0)
    {
        return -1;
    }
    // The umask may have narrowed the create mode.
    deps.fchmod(created, 0660);
    if (deps.isRoot())
    {
        if (const auto gid = deps.groupId(config.logGroup))
        {
            deps.fchown(created, static_cast<uid_t>(-1), *gid);
        }
    }
    return created;
}
} // namespace base::logging
