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
    return -1;
}

void appendToManagerLog(const ManagerLogConfig& config,
                        const ManagerLogDeps& deps,
                        const std::string& path,
                        std::string_view line)
{
    int fd = deps.open(path.c_str(), kAppendFlags, 0);
    if (fd >= 0 || errno != ENOENT)
    {
        fd = openLoneRegularFile(deps, fd);
    }
    else
    {
        const int created = deps.open(path.c_str(), kCreateFlags, 0660);
        if (created < 0)
        {
            // Another writer may have created it in between.
            if (errno != EEXIST)
            {
                return;
            }
            fd = openLoneRegularFile(deps, deps.open(path.c_str(), kAppendFlags, 0));
        }
        else if ((fd = openLoneRegularFile(deps, created)) >= 0)
        {
            // The umask may have narrowed the create mode.
            deps.fchmod(fd, 0660);
            if (deps.isRoot())
            {
                if (const auto gid = deps.groupId(config.logGroup))
                {
                    deps.fchown(fd, static_cast<uid_t>(-1), *gid);
                }
            }
        }
    }
    if (fd < 0)
    {
        return;
    }
    deps.write(fd, line.data(), line.size());
    deps.close(fd);
}
} // namespace base::logging
