// kelto_pid_lock: the locked PID file made under its name, and the search for a holder.
#include <pid_lock/pid_lock.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace
{
// Open for the life of the process: closing it would release the lock.
int g_held = -1;
std::string g_dir;
std::string g_name;
int g_pid = 0;

std::string fileName(const std::string& name, int pid)
{
    return name + "-" + std::to_string(pid) + ".pid";
}

// The pid of NAME-<pid>.pid, or 0 when the entry is not one of NAME's PID files.
int pidOfEntry(const std::string& entry, const std::string& name)
{
    const std::string prefix = name + "-";
    const std::string suffix = ".pid";
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0
        || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        return 0;
    }
    const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    {
        return 0;
    }
    return std::atoi(digits.c_str());
}

bool lockedByAnother(int directory, const char* entry)
{
    const int fd = ::openat(directory, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// The pid of a running copy: another process holding one of NAME's PID files.
int runningCopy(int directory, const std::string& name, int pid)
{
    const int listed = ::dup(directory);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr)
    {
        if (listed >= 0)
        {
            ::close(listed);
        }
        return 0;
    }
    int found = 0;
    while (const dirent* entry = ::readdir(entries))
    {
        const int other = pidOfEntry(entry->d_name, name);
        if (other > 0 && other != pid && lockedByAnother(directory, entry->d_name))
        {
            found = other;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

int failKeepingErrno(int error, int fd1, int fd2 = -1)
{
    for (const int fd : {fd1, fd2})
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
    errno = error;
    return -1;
}
} // namespace

int kelto_pid_lock(const char* dir, const char* name, int pid, int* holder)
{
    if (holder != nullptr)
    {
        *holder = 0;
    }
    if (dir == nullptr || name == nullptr || name[0] == '\0' || std::string(name).find('/') != std::string::npos
        || pid <= 0)
    {
        errno = EINVAL;
        return -1;
    }
    const int directory = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
    {
        return -1;
    }
    // Two copies starting at once: one looks and makes its file before the other looks.
    if (::flock(directory, LOCK_EX) != 0)
    {
        return failKeepingErrno(errno, directory);
    }
    if (g_held >= 0 && g_dir == dir && g_name == name)
    {
        ::close(directory);
        return kelto_pid_lock_moved(pid);
    }
    if (const int other = runningCopy(directory, name, pid); other > 0)
    {
        if (holder != nullptr)
        {
            *holder = other;
        }
        return failKeepingErrno(EWOULDBLOCK, directory);
    }
    // Locked under a name of its own first: under its real name it is never seen unlocked.
    const std::string scratch = "." + fileName(name, pid) + ".lock";
    ::unlinkat(directory, scratch.c_str(), 0);
    const int fd = ::openat(directory, scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
    {
        return failKeepingErrno(errno, directory);
    }
    // The umask may have narrowed the create mode. Taken as root before dropping privileges, the file goes to the
    // directory's owner, who writes and removes it once the daemon runs as that user.
    struct stat owner {};
    if (::fchmod(fd, 0640) != 0 || ::fstat(directory, &owner) != 0
        || (::geteuid() == 0 && ::fchown(fd, owner.st_uid, owner.st_gid) != 0) || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::renameat(directory, scratch.c_str(), directory, fileName(name, pid).c_str()) != 0)
    {
        const int error = errno;
        ::unlinkat(directory, scratch.c_str(), 0);
        return failKeepingErrno(error, fd, directory);
    }
    ::close(directory);
    if (g_held >= 0)
    {
        ::close(g_held);
    }
    g_held = fd;
    g_dir = dir;
    g_name = name;
    g_pid = pid;
    return 0;
}

int kelto_pid_lock_moved(int pid)
{
    if (g_held < 0 || pid == g_pid)
    {
        return 0;
    }
    const std::string from = g_dir + "/" + fileName(g_name, g_pid);
    const std::string to = g_dir + "/" + fileName(g_name, pid);
    if (::rename(from.c_str(), to.c_str()) != 0)
    {
        return -1;
    }
    g_pid = pid;
    return 0;
}
