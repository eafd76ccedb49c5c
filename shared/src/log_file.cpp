// Opens the daemons' log files safely (no links, FIFOs or hard links; created
// group-writable for the manager's group).
#include "log_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/safe_open.h>
#include <shared/privsep_op.h>

namespace
{
// PATH_MAX: a longer directory part is no path the kernel would open.
constexpr size_t kDirMax = 4096;
constexpr const char* kLogGroup = "kelto-manager";

// Set by the first report of an unsafe file, so repeated opens do not repeat it; the atomic
// exchange lets only one of several threads print.
std::atomic<bool> g_unsafe_warned {false};
} // namespace

int openLogFile(const char* path)
{
    std::string_view whole(path);
    std::string dir = ".";
    std::string name(whole);
    if (const size_t slash = whole.rfind('/'); slash != std::string_view::npos)
    {
        if (slash > kDirMax)
        {
            return -1;
        }
        dir.assign(whole.substr(0, slash));
        // For "/x.log" the only slash is at 0, which leaves an empty directory part that stands
        // for the root.
        if (dir.empty())
        {
            dir = "/";
        }
        name.assign(whole.substr(slash + 1));
    }

    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // The existing file is tried first, without O_CREAT, so that the mode and group below are set
    // only on a file made here.
    int fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags, 0);
    if (fd < 0 && errno == ENOENT)
    {
        fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags | O_CREAT | O_EXCL, 0660);
        if (fd >= 0)
        {
            // The umask may have taken bits from the mode given at creation; fchmod sets all of
            // 0660.
            fchmod(fd, 0660);
            if (getuid() == 0)
            {
                // Without the group the file stays root's own: narrower, never wider.
                const gid_t group = Privsep_GetGroup(kLogGroup);
                if (group != static_cast<gid_t>(-1))
                {
                    (void)!fchown(fd, 0, group);
                }
            }
        }
        else if (errno == EEXIST)
        {
            // Another process created the file between the two opens, so its file is opened like
            // an existing one.
            fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags, 0);
        }
    }
    if (fd < 0)
    {
        const int error = errno;
        // The exchange comes last in the condition, so other errors do not use up the one warning.
        // errno was saved above because fprintf may change it.
        if ((error == EINVAL || error == EMLINK || error == ELOOP) && !g_unsafe_warned.exchange(true))
        {
            fprintf(stderr,
                    "kelto: not writing log '%s': %s; it must be a lone regular file, not a symlink, FIFO or "
                    "hard-linked file\n",
                    path,
                    strerror(error));
        }
        errno = error;
        return -1;
    }
    return fd;
}

void resetLogFileWarning()
{
    g_unsafe_warned.store(false);
}
