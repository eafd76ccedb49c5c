#include <shared/file_op.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/debug_op.h>

namespace
{
constexpr size_t kPathMax = 4096;
constexpr int kMaxLinks = 40;
constexpr int kVettedAttempts = 4;
constexpr long kProcSuperMagic = 0x9fa0;
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kAppendFlags = kCreateFlags | O_APPEND;
constexpr int kReadWriteFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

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

int failWith(int error)
{
    errno = error;
    return -1;
}

int clearNonBlocking(int fd)
{
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0)
    {
        return -1;
    }
    return 0;
}

bool isStreamWriteMode(std::string_view mode)
{
    return mode == "w" || mode == "wb" || mode == "a" || mode == "ab";
}

bool isReadMode(const char* mode)
{
    return mode != nullptr && (strcmp(mode, "r") == 0 || strcmp(mode, "rb") == 0);
}

// A directory that others could change: not root's, or writable by group or others.
bool untrusted(const struct stat& dir)
{
    return dir.st_uid != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Hard links are only believed where nobody else could have made them.
bool hardLinkAllowed(const struct stat& dir, uid_t owner)
{
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (dir.st_uid == 0 || dir.st_uid == owner);
}

bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

int w_is_single_name(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
    {
        return 0;
    }
    return 1;
}

int w_path_has_dotdot(const char* path)
{
    if (path == nullptr)
    {
        return 0;
    }
    const std::string_view text(path);
    if (text == ".." || text.starts_with("../"))
    {
        return 1;
    }
    for (size_t pos = text.find("/.."); pos != std::string_view::npos; pos = text.find("/..", pos + 1))
    {
        if (pos + 3 == text.size() || text[pos + 3] == '/')
        {
            return 1;
        }
    }
    return 0;
}

int w_open_at_nofollow(const char* dir, const char* name, int flags, mode_t mode)
{
    if (dir == nullptr || !w_is_single_name(name))
    {
        return failWith(EINVAL);
    }
    Fd dirfd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() < 0)
    {
        return -1;
    }
    Fd fd(openat(dirfd.get(), name, flags | O_NOFOLLOW, mode));
    if (fd.get() < 0)
    {
        // A FIFO without reader (or a socket, or a missing device) opened for writing:
        // not a regular file, reported like any other.
        return errno == ENXIO ? failWith(EINVAL) : -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
    {
        return -1;
    }
    if (!S_ISREG(st.st_mode))
    {
        return failWith(EINVAL);
    }
    if (st.st_nlink != 1)
    {
        return failWith(EMLINK);
    }
    if (clearNonBlocking(fd.get()) != 0)
    {
        return -1;
    }
    return fd.release();
}

int w_open_path_nofollow(const char* path, int flags, mode_t mode)
{
    if (path == nullptr)
    {
        return failWith(EINVAL);
    }
    const std::string_view text(path);
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
    {
        return w_open_at_nofollow(".", path, flags, mode);
    }
    if (slash > kPathMax - 1)
    {
        return failWith(ENAMETOOLONG);
    }
    const std::string dir = slash == 0 ? std::string("/") : std::string(text.substr(0, slash));
    return w_open_at_nofollow(dir.c_str(), path + slash + 1, flags, mode);
}

FILE* w_fopen_at_nofollow(const char* dir, const char* name, const char* mode)
{
    if (mode == nullptr || !isStreamWriteMode(mode) || !w_is_single_name(name))
    {
        errno = EINVAL;
        return nullptr;
    }
    const bool append = mode[0] == 'a';
    Fd fd(w_open_at_nofollow(dir, name, append ? kAppendFlags : kCreateFlags, 0640));
    if (fd.get() < 0 || (!append && ftruncate(fd.get(), 0) != 0))
    {
        return nullptr;
    }
    FILE* stream = fdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}

FILE* w_fopen_at_rw_nofollow(const char* dir, const char* name)
{
    Fd fd(w_open_at_nofollow(dir, name, kReadWriteFlags, 0));
    if (fd.get() < 0)
    {
        return nullptr;
    }
    FILE* stream = fdopen(fd.get(), "r+b");
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}

gzFile w_gzopen_at_nofollow(const char* dir, const char* name, const char* mode)
{
    if (!isReadMode(mode))
    {
        errno = EINVAL;
        return nullptr;
    }
    Fd fd(w_open_at_nofollow(dir, name, kReadFlags, 0));
    if (fd.get() < 0)
    {
        return nullptr;
    }
    gzFile stream = gzdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}

FILE* w_fopen_regular_nofollow(const char* path, const char* mode)
{
    Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0)
    {
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
    {
        errno = EINVAL;
        return nullptr;
    }
    FILE* stream = fdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}

int w_fd_matches_path(const char* path, int fd)
{
    struct stat byFd {};
    struct stat byPath {};
    if (path == nullptr || fstat(fd, &byFd) != 0 || lstat(path, &byPath) != 0)
    {
        return 0;
    }
    return S_ISREG(byPath.st_mode) && byPath.st_nlink == 1 && sameObject(byFd, byPath) ? 1 : 0;
}

int w_copy_fd(int src, int dst)
{
    if (ftruncate(dst, 0) != 0)
    {
        return -1;
    }
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = read(src, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return got == 0 ? 0 : -1;
        }
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = write(dst, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
            {
                continue;
            }
            if (put <= 0)
            {
                return put == 0 ? failWith(EIO) : -1;
            }
            done += put;
        }
    }
}

int w_move_file_nofollow(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    mdebug1("Couldn't rename '%s' to '%s': %s (%d). Copying it instead.", source, destination, strerror(errno), errno);

    const auto copyFailed = [&]
    {
        const int error = errno;
        merror("Couldn't copy '%s' to '%s': %s (%d).", source, destination, strerror(error), error);
        errno = error;
        return -1;
    };
    Fd in(w_open_path_nofollow(source, kReadFlags, 0));
    struct stat st {};
    if (in.get() < 0 || fstat(in.get(), &st) != 0)
    {
        return copyFailed();
    }
    Fd out(w_open_path_nofollow(destination, kCreateFlags, st.st_mode & 07777));
    if (out.get() < 0 || w_copy_fd(in.get(), out.get()) != 0 || close(out.release()) != 0)
    {
        return copyFailed();
    }
    in.reset();
    if (unlink(source) != 0)
    {
        mwarn("Couldn't remove '%s' once copied to '%s': %s (%d).", source, destination, strerror(errno), errno);
    }
    return 0;
}

int w_fstat_any(int fd, struct stat* st)
{
    if (fstat(fd, st) == 0)
    {
        return 0;
    }
    if (errno != EBADF)
    {
        return -1;
    }
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}

namespace
{
int openStartDirectory(bool absolute)
{
    const char* start = absolute ? "/" : ".";
    int fd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
    {
        fd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    }
    return fd;
}

// A directory we may search but not read is opened as a path only.
int openDirectoryAt(int dirfd, const char* name, int flags)
{
    int fd = openat(dirfd, name, flags);
    if (fd < 0 && errno == EACCES)
    {
        fd = openat(dirfd, name, flags | O_PATH);
    }
    return fd;
}

// An open that failed after lstat: EAGAIN when something else took the name.
int openRaceError(int dirfd, const char* name, const struct stat& seen)
{
    const int error = errno;
    if (error == ELOOP || error == EMLINK)
    {
        return EAGAIN;
    }
    struct stat now {};
    if (fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISLNK(now.st_mode) || !sameObject(now, seen)))
    {
        return EAGAIN;
    }
    return error;
}

int w_vetted_check_final(const struct stat& file, const struct stat& dir, bool ownerSet, uid_t owner)
{
    const bool special = S_ISFIFO(file.st_mode) || S_ISCHR(file.st_mode);
    if (!S_ISREG(file.st_mode) && !special)
    {
        return EINVAL;
    }
    if (special && file.st_uid != 0 && untrusted(dir))
    {
        return EPERM;
    }
    if (ownerSet && file.st_uid != owner)
    {
        return EPERM;
    }
    if (file.st_nlink > 1 && !hardLinkAllowed(dir, file.st_uid))
    {
        return EPERM;
    }
    return 0;
}

// Reads a link through a descriptor so that what is read is what lstat saw.
ssize_t readCheckedLink(int dirfd, const char* name, const struct stat& seen, char* target, size_t size, int& error)
{
    const auto sameLink = [&](const struct stat& now)
    { return S_ISLNK(now.st_mode) && sameObject(now, seen) && now.st_uid == seen.st_uid; };
    Fd link(openat(dirfd, name, O_PATH | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ssize_t length = -1;
    struct stat now {};
    if (link.get() >= 0)
    {
        if (w_fstat_any(link.get(), &now) != 0)
        {
            error = errno;
            return -1;
        }
        if (!sameLink(now))
        {
            error = EAGAIN;
            return -1;
        }
        length = readlinkat(link.get(), "", target, size);
    }
    else if (errno == ELOOP)
    {
        length = readlinkat(dirfd, name, target, size);
        if (length >= 0 && (fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameLink(now)))
        {
            error = EAGAIN;
            return -1;
        }
    }
    if (length < 0)
    {
        error = errno;
    }
    return length;
}

// One walk of the vetted open; the result is a descriptor, or -1 with errno.
int vettedWalk(const char* path, bool follow)
{
    if (strlen(path) > kPathMax)
    {
        return failWith(ENAMETOOLONG);
    }
    std::string rest(path);
    Fd dir(openStartDirectory(rest.starts_with('/')));
    if (dir.get() < 0)
    {
        return -1;
    }
    int links = 0;
    bool ownerSet = false;
    uid_t owner = 0;
    size_t pos = 0;
    for (;;)
    {
        pos = rest.find_first_not_of('/', pos);
        if (pos == std::string::npos)
        {
            return failWith(EINVAL);
        }
        const size_t end = rest.find('/', pos);
        const bool last = end == std::string::npos;
        const std::string name = rest.substr(pos, last ? std::string::npos : end - pos);
        if (name == ".")
        {
            pos = last ? rest.size() : end;
            continue;
        }
        struct stat seen {};
        if (fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return -1;
        }

        bool procDir = false;
        Fd file;
        if (S_ISLNK(seen.st_mode))
        {
            if ((last && !follow) || ++links > kMaxLinks)
            {
                return failWith(ELOOP);
            }
            if (seen.st_uid != 0 || seen.st_nlink > 1)
            {
                struct stat dirSt {};
                if (w_fstat_any(dir.get(), &dirSt) != 0)
                {
                    return -1;
                }
                if (seen.st_nlink > 1 && !hardLinkAllowed(dirSt, seen.st_uid))
                {
                    return failWith(EPERM);
                }
                if (seen.st_uid != 0 && untrusted(dirSt))
                {
                    if (ownerSet && owner != seen.st_uid)
                    {
                        return failWith(EPERM);
                    }
                    ownerSet = true;
                    owner = seen.st_uid;
                }
            }
            struct statfs fs {};
            if (fstatfs(dir.get(), &fs) == 0 && fs.f_type == kProcSuperMagic)
            {
                // Magic links of /proc cannot be read as text: let the kernel follow them.
                if (last)
                {
                    file.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                    if (file.get() < 0)
                    {
                        return -1;
                    }
                    procDir = true;
                }
                else
                {
                    Fd next(openDirectoryAt(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
                    struct stat nextSt {};
                    if (next.get() < 0 || w_fstat_any(next.get(), &nextSt) != 0)
                    {
                        return -1;
                    }
                    if (!S_ISDIR(nextSt.st_mode))
                    {
                        return failWith(ENOTDIR);
                    }
                    dir.reset(next.release());
                    pos = end;
                    continue;
                }
            }
            else
            {
                char target[kPathMax + 1];
                int error = 0;
                const ssize_t length = readCheckedLink(dir.get(), name.c_str(), seen, target, sizeof target, error);
                if (length < 0)
                {
                    return failWith(error);
                }
                if (length == 0)
                {
                    return failWith(ENOENT);
                }
                const std::string after = last ? std::string() : rest.substr(end);
                if (static_cast<size_t>(length) + after.size() > kPathMax)
                {
                    return failWith(ENAMETOOLONG);
                }
                rest.assign(target, static_cast<size_t>(length));
                rest += after;
                pos = 0;
                if (rest.starts_with('/'))
                {
                    dir.reset(openStartDirectory(true));
                    if (dir.get() < 0)
                    {
                        return -1;
                    }
                }
                continue;
            }
        }
        else if (!last)
        {
            if (!S_ISDIR(seen.st_mode))
            {
                return failWith(ENOTDIR);
            }
            Fd next(openDirectoryAt(
                dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (next.get() < 0)
            {
                return failWith(openRaceError(dir.get(), name.c_str(), seen));
            }
            struct stat nextSt {};
            if (w_fstat_any(next.get(), &nextSt) != 0)
            {
                return -1;
            }
            if (!S_ISDIR(nextSt.st_mode))
            {
                return failWith(ENOTDIR);
            }
            dir.reset(next.release());
            pos = end;
            continue;
        }
        else
        {
            file.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0)
            {
                return failWith(openRaceError(dir.get(), name.c_str(), seen));
            }
        }

        struct stat fileSt {};
        struct stat dirSt {};
        if (fstat(file.get(), &fileSt) != 0 || w_fstat_any(dir.get(), &dirSt) != 0)
        {
            return -1;
        }
        if (procDir)
        {
            dirSt.st_mode |= S_IWOTH;
        }
        if (const int error = w_vetted_check_final(fileSt, dirSt, ownerSet, owner); error != 0)
        {
            return failWith(error);
        }
        if (clearNonBlocking(file.get()) != 0)
        {
            return -1;
        }
        return file.release();
    }
}
} // namespace

int w_open_vetted(const char* path, int follow)
{
    if (path == nullptr)
    {
        return failWith(EINVAL);
    }
    return vettedWalk(path, follow != 0);
}

FILE* w_fopen_vetted_follow(const char* path, const char* mode)
{
    if (path == nullptr || !isReadMode(mode))
    {
        errno = EINVAL;
        return nullptr;
    }
    Fd fd;
    for (int attempt = 0; attempt < kVettedAttempts && fd.get() < 0; ++attempt)
    {
        fd.reset(w_open_vetted(path, 1));
        if (fd.get() < 0 && errno != EAGAIN)
        {
            return nullptr;
        }
    }
    if (fd.get() < 0)
    {
        mwarn("Could not check '%s' after %d attempts: it keeps changing, or a component name cannot be resolved.",
              path,
              kVettedAttempts);
        errno = EAGAIN;
        return nullptr;
    }
    FILE* stream = fdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}
