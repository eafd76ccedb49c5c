// Opens the daemons' log files safely (no links, FIFOs or hard links; created
// group-writable for the manager's group) and keeps debug_op's lines going to
// the file the path names across rotations.
#include "log_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

std::atomic<bool> g_unsafe_warned {false};

// Refuses links, FIFOs and hard-linked files: another user could point them elsewhere.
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
        if (dir.empty())
        {
            dir = "/";
        }
        name.assign(whole.substr(slash + 1));
    }

    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags, 0);
    if (fd < 0 && errno == ENOENT)
    {
        fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags | O_CREAT | O_EXCL, 0660);
        if (fd >= 0)
        {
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
            fd = w_open_at_nofollow(dir.c_str(), name.c_str(), flags, 0);
        }
    }
    if (fd < 0)
    {
        const int error = errno;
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
} // namespace

bool writeWhole(int fd, std::string_view data)
{
    while (!data.empty())
    {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The descriptor may have been closed behind the logger's back and its number given to
// another file, which must not get the lines.
bool HeldLogFile::stillHeld() const
{
    struct stat st {};
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

bool HeldLogFile::pathNamesHeld() const
{
    struct stat st {};
    return fstatat(AT_FDCWD, m_path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device &&
           st.st_ino == m_inode;
}

bool HeldLogFile::reopen()
{
    const int fd = openLogFile(m_path);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        errno = error;
        return false;
    }
    close();
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

void HeldLogFile::append(std::string_view data)
{
    const bool held = stillHeld();
    if (!held)
    {
        m_fd = -1;
    }
    if (!held || !pathNamesHeld())
    {
        if (!reopen())
        {
            const int error = errno;
            // Rotated while no descriptor is left: the line goes after the rotated ones.
            if (!held || (error != EMFILE && error != ENFILE))
            {
                close();
                return;
            }
        }
    }
    writeWhole(m_fd, data);
}

void HeldLogFile::close()
{
    if (stillHeld())
    {
        ::close(m_fd);
    }
    m_fd = -1;
}

void HeldLogFile::resetWarning()
{
    g_unsafe_warned.store(false);
}
