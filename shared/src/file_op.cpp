/*
 * Opens, checks, copies, moves and removes files, and sends a process to the background with its
 * PID and state files. The checked opens start without blocking, examine the descriptor they
 * obtained rather than the name, and restore blocking mode once it passes; Fd closes whatever a
 * failure leaves open. The vetted open goes further and walks a path component by component,
 * judging each link by its owner and directory. Clearing a directory and removing a path call each
 * other down the tree. PID and state files have relative paths, so the working directory must be
 * set before they are used.
 */
#include <shared/file_op.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <zlib.h>

#include <pid_lock/pid_lock.h>
#include <shared/debug_op.h>
#include <shared/version_op.h>

#include "alloc_fatal.h"
#include "file_op_internal.h"

namespace
{
constexpr size_t kPathMax = 4096;
// The limit covers a whole walk, including links met inside the targets of other links; the 41st
// fails with ELOOP.
constexpr int kMaxLinks = 40;
constexpr int kVettedAttempts = 4;
// The type fstatfs reports for /proc, whose links need their own treatment in vettedWalk.
constexpr long kProcSuperMagic = 0x9fa0;
// O_NONBLOCK keeps an open from waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming the
// controlling one. Blocking mode is restored after the checks.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// O_TRUNC is left out because it would empty the file before it could be checked; callers truncate
// afterwards with ftruncate.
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
    // With copies, two owners would close the same number, and the second close could hit a
    // descriptor opened since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    // Gives up ownership without closing; the caller, or a stream made from the descriptor, has to
    // close it from then on.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // errno is saved around close, so that cleaning up during a failed return does not hide the
    // error being returned.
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

// Lets a function set errno and leave with -1 in a single return statement.
int failWith(int error)
{
    errno = error;
    return -1;
}

// Takes only O_NONBLOCK out of the status flags; the others, such as O_APPEND, are read first and
// written back.
int clearNonBlocking(int fd)
{
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0)
    {
        return -1;
    }
    return 0;
}

// The mode has to be one of these exact texts: "w+" or "wx" is refused.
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
    // Root's directory with mode 0755 gives false. /tmp, root's but with mode 1777, gives true,
    // because the sticky bit is not considered.
    return dir.st_uid != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Hard links are only believed where nobody else could have made them.
bool hardLinkAllowed(const struct stat& dir, uid_t owner)
{
    // The directory must be closed to group and others and belong to root or to the file's own
    // owner. A file of user 1000 with two names passes in that user's 0755 directory, but not in
    // /tmp.
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (dir.st_uid == 0 || dir.st_uid == owner);
}

// Inode numbers are unique only within one device, so both have to agree.
bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A stream on a descriptor checked to be a regular file (else EINVAL), back in blocking mode.
FILE* regularStream(Fd& fd, const char* mode)
{
    // When the open before this call failed, fd holds -1 and the errno of that open reaches the
    // caller unchanged.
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
    if (clearNonBlocking(fd.get()) != 0)
    {
        return nullptr;
    }
    FILE* stream = fdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        // The stream owns the descriptor now. If fdopen failed, fd keeps it and the caller's Fd
        // closes it.
        fd.release();
    }
    return stream;
}

// fopen for reading that never waits on a FIFO or device: only a regular file opens.
FILE* fopenRegular(const char* path, const char* mode, int flags = 0)
{
    // Links are followed unless flags carries O_NOFOLLOW.
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | flags));
    return regularStream(fd, mode);
}

// fopen "w", "wb" or "a" (created 0666 less the umask) that refuses anything but a regular
// file before truncating it and never waits for a FIFO's reader.
FILE* fopenRegularForWrite(const char* path, const char* mode)
{
    const bool append = mode[0] == 'a';
    Fd fd(open(path, O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : 0), 0666));
    if (fd.get() < 0 && errno == ENXIO)
    {
        errno = EINVAL; // a FIFO nobody reads
    }
    FILE* stream = regularStream(fd, mode);
    // Truncating only after regularStream has accepted the file means that a refused object is
    // never altered.
    if (stream != nullptr && !append && ftruncate(fileno(stream), 0) != 0)
    {
        fclose(stream);
        return nullptr;
    }
    return stream;
}
} // namespace

// Accepts a name that stays inside its directory: "..x" passes, while "..", "a/b" and the empty
// name do not.
int w_is_single_name(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
    {
        return 0;
    }
    return 1;
}

// Looks for ".." as a whole component, at the start, in the middle or at the end; it works on the
// text alone and resolves no links. A null path gives 0.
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
    // A hit counts only if the dots end the component. In "a/..b/../c" the hit at 1 is followed by
    // 'b' and skipped; the one at 5 is followed by '/' and gives 1.
    for (size_t pos = text.find("/.."); pos != std::string_view::npos; pos = text.find("/..", pos + 1))
    {
        if (pos + 3 == text.size() || text[pos + 3] == '/')
        {
            return 1;
        }
    }
    return 0;
}

// Opens a regular file that has a single name and is not a link, or returns -1 with errno. Callers
// should pass O_NONBLOCK, or opening a FIFO can wait; it is cleared again before returning. mode
// matters only with O_CREAT.
int w_open_at_nofollow(const char* dir, const char* name, int flags, mode_t mode)
{
    if (dir == nullptr || !w_is_single_name(name))
    {
        return failWith(EINVAL);
    }
    // Links within dir itself are followed; only the last component, name, is held to O_NOFOLLOW.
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
    // The checks look at the open descriptor, so exchanging the name afterwards cannot change what
    // was checked.
    if (!S_ISREG(st.st_mode))
    {
        return failWith(EINVAL);
    }
    // A second hard link means the file can also be reached under another name. A count of 0, a
    // file deleted since the open, is refused as well.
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

// Splits the path at its last slash: "var/run/a" opens "a" in "var/run", "/a" opens "a" in "/",
// and "a" alone is taken from the current directory. A path ending in a slash leaves an empty name
// and fails with EINVAL.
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

// Creates the file with 0640 less the umask if it does not exist. Modes that read are refused, as
// the descriptor is opened for writing only.
FILE* w_fopen_at_nofollow(const char* dir, const char* name, const char* mode)
{
    if (mode == nullptr || !isStreamWriteMode(mode) || !w_is_single_name(name))
    {
        errno = EINVAL;
        return nullptr;
    }
    const bool append = mode[0] == 'a';
    Fd fd(w_open_at_nofollow(dir, name, append ? kAppendFlags : kCreateFlags, 0640));
    // The file is emptied only here, after w_open_at_nofollow has accepted it.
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

// Opens for reading and writing without creating or truncating, so the file has to exist and keeps
// its content.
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
    // gzdopen takes over the descriptor on success, so that gzclose closes it; on failure fd still
    // owns it.
    gzFile stream = gzdopen(fd.get(), mode);
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}

FILE* w_fopen_regular_nofollow(const char* path, const char* mode)
{
    return fopenRegular(path, mode, O_NOFOLLOW | O_CLOEXEC);
}

// Tells whether path still names the file open as fd, for instance after it may have been renamed
// or replaced. lstat is used so that a link put in its place does not count, even one that leads
// to the same file.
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

// Works on descriptors and returns 0, or -1 with errno. On failure dst has already been emptied
// and may hold part of the data, so the caller must still have the source.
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
        // Loops until the whole block is written, since one write may take only part of it; done
        // counts what has gone out.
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

// When rename fails, both ends are opened through w_open_path_nofollow, so a link or a file with
// several names is refused on the copying path, though rename itself makes no such check.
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
    // The conditions run left to right: copy only if the open succeeded, close only after the
    // copy. The source is unlinked once all three have passed.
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

// Older Linux kernels answer EBADF when fstat gets an O_PATH descriptor; fstatat with an empty
// name works there. Directories that may be searched but not read are opened that way.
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
        // Search permission is enough to walk through a directory, so one that cannot be read is
        // opened with O_PATH.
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

// Makes `next` the walk's current directory once it proves to be one.
int enterDirectory(Fd& dir, int next)
{
    // Takes ownership of next at once, so it is closed on each failure below while dir stays on
    // the old directory. On success, reset closes the old one.
    Fd owned(next);
    struct stat st {};
    if (w_fstat_any(owned.get(), &st) != 0)
    {
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
    {
        return failWith(ENOTDIR);
    }
    dir.reset(owned.release());
    return 0;
}

// An open that failed after lstat: EAGAIN when something else took the name.
int openRaceError(int dirfd, const char* name, const struct stat& seen)
{
    // Saved first, because the fstatat below may change errno.
    const int error = errno;
    if (error == ELOOP || error == EMLINK)
    {
        return EAGAIN;
    }
    struct stat now {};
    // A name that is now a link or another inode was exchanged between the lstat and the open;
    // EAGAIN lets w_fopen_vetted_follow start over. Otherwise the first error stands.
    if (fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISLNK(now.st_mode) || !sameObject(now, seen)))
    {
        return EAGAIN;
    }
    return error;
}

// Judges the opened object by its own status, its directory and the owner that followed links have
// fixed; returns 0 or an errno value without setting errno.
int w_vetted_check_final(const struct stat& file, const struct stat& dir, bool ownerSet, uid_t owner)
{
    const bool special = S_ISFIFO(file.st_mode) || S_ISCHR(file.st_mode);
    if (!S_ISREG(file.st_mode) && !special)
    {
        return EINVAL;
    }
    // Root's own devices, such as /dev/null, pass anywhere. A FIFO or character device of another
    // user passes only in a directory that is root's and closed to writing by group and others.
    if (special && file.st_uid != 0 && untrusted(dir))
    {
        return EPERM;
    }
    // Once a link in a directory others can change has been followed, the file has to belong to
    // the owner of that link, so a user's link cannot lead to another user's file.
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
    // O_PATH together with O_NOFOLLOW opens the link itself, so it can be compared with seen and
    // then read through the same descriptor.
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
        // With an empty name, readlinkat reads the link the descriptor stands for. The target gets
        // no terminator; only the returned length bounds it.
        length = readlinkat(link.get(), "", target, size);
    }
    else if (errno == ELOOP)
    {
        // If the link cannot be opened itself, it is read by name and compared with seen
        // afterwards, so a change in between shows up as EAGAIN.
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

// Whether nothing but "/" and "." components follows `from`.
bool onlyDotsLeft(const std::string& rest, size_t from)
{
    // For "file/./" the rest "/./" gives true, while "/./a" gives false at "a". After a last
    // component pos becomes npos, from which the next search finds nothing, and the loop ends.
    for (size_t pos = rest.find_first_not_of('/', from); pos != std::string::npos;
         pos = rest.find_first_not_of('/', pos))
    {
        const size_t end = rest.find('/', pos);
        if (rest.compare(pos, end == std::string::npos ? std::string::npos : end - pos, ".") != 0)
        {
            return false;
        }
        pos = end;
    }
    return true;
}

// One walk of the vetted open; the result is a descriptor, or -1 with errno.
int vettedWalk(const char* path, bool follow)
{
    // Keeps the unresolved text in rest, the place reached in it in pos, and the directory reached
    // in dir. A plain directory moves dir forward, a link is spliced into rest, and the last
    // component is opened and judged. Each name is looked up relative to dir, so exchanging an
    // earlier directory cannot redirect the walk.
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
    // Set by the first link in a directory others can change; from then on owner binds later links
    // of that sort as well as the final file.
    bool ownerSet = false;
    uid_t owner = 0;
    size_t pos = 0;
    for (;;)
    {
        pos = rest.find_first_not_of('/', pos);
        if (pos == std::string::npos)
        {
            // Nothing is left to open: the path was empty, ended in a slash, or consisted only of
            // dots and slashes such as "./".
            return failWith(EINVAL);
        }
        const size_t end = rest.find('/', pos);
        const bool last = end == std::string::npos;
        const std::string name = rest.substr(pos, last ? std::string::npos : end - pos);
        // "." stays in the same directory and is skipped. ".." has no case of its own; it is
        // looked up like any other directory name.
        if (name == ".")
        {
            pos = last ? rest.size() : end;
            continue;
        }
        struct stat seen {};
        // Describes the name itself, not a link's target. The result is kept in seen to detect an
        // exchange when the name is opened.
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
            // Links of root with a single name need no look at the directory; the others are
            // judged by who could have placed them there.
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
                    // If user 1000's link in /tmp was followed first, owner is 1000 and a later
                    // link of user 1001 in such a directory ends the walk with EPERM.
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
                    // O_NOFOLLOW is left out because the kernel has to follow this link itself.
                    file.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                    if (file.get() < 0)
                    {
                        return -1;
                    }
                    procDir = true;
                }
                else
                {
                    const int next =
                        openDirectoryAt(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
                    if (next < 0 || enterDirectory(dir, next) != 0)
                    {
                        return -1;
                    }
                    pos = end;
                    continue;
                }
            }
            else
            {
                // One byte more than the longest accepted target: a longer one fills all 4097
                // bytes, and the length check below then refuses it instead of using a cut text.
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
                // Replaces the link by its target and keeps what followed. With "a/l/f", a target
                // "/x/y" gives "/x/y/f" from the root, while a target "y" gives "y/f", looked up
                // in "a", where the link is.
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
                // "file/" and "file/." end the path: EINVAL like any path ending in "/".
                return failWith(onlyDotsLeft(rest, end) ? EINVAL : ENOTDIR);
            }
            // seen said this was a directory; O_NOFOLLOW makes the open fail if a link has taken
            // the name since, and openRaceError turns that into EAGAIN.
            const int next = openDirectoryAt(
                dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (next < 0)
            {
                return failWith(openRaceError(dir.get(), name.c_str(), seen));
            }
            if (enterDirectory(dir, next) != 0)
            {
                return -1;
            }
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
            // The kernel jumped to a file whose real directory is unknown, so it is treated as
            // writable by others: hard-linked files are refused, and FIFOs and devices must be
            // root's.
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

// Makes a single walk. EAGAIN means that something changed on the way and the caller may try
// again; follow decides only about a link in the last component, as earlier ones are followed in
// any case.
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
    // Only EAGAIN is worth another walk; any other error ends the loop at once with its errno.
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
        // Set again because the warning may have changed errno.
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

// Files, PID files and daemonising.

namespace
{
constexpr const char* kRunDir = "var/run";
constexpr size_t kCopyBlock = 4096;

[[noreturn]] void noHome()
{
    merror_exit("(1108): Unable to find Kelto install directory. Export it to KELTO_MANAGER_HOME environment variable.");
}

// First fork of both daemonising forms: the parent and the session leader leave.
bool detach()
{
    // After the first fork the child starts its own session; after the second, the session leader
    // leaves. The process that remains leads no session and so cannot pick up a controlling
    // terminal by opening one.
    for (int round = 0; round < 2; ++round)
    {
        const pid_t pid = fork();
        if (pid < 0)
        {
            merror("(1101): Could not fork due to [(%d)-(%s)].", errno, strerror(errno));
            return false;
        }
        if (pid > 0)
        {
            // _exit skips exit handlers and the flushing of stdio buffers, which the child has
            // inherited and would otherwise be written twice.
            _exit(0);
        }
        if (round == 0 && setsid() < 0)
        {
            merror("(1112): Error during setsid()-call due to [(%d)-(%s)].", errno, strerror(errno));
            return false;
        }
    }
    // The PID file locked before going to the background is this process's now.
    kelto_pid_lock_moved(static_cast<int>(getpid()));
    return true;
}

// Copies one stream into another; 0, or the step that failed.
enum class CopyResult
{
    Done,
    ReadFailed,
    WriteFailed
};

// Separates read from write failures so that callers can name the right file in their message.
CopyResult copyStream(FILE* in, FILE* out)
{
    char buffer[kCopyBlock];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
    {
        if (fwrite(buffer, 1, got, out) != got)
        {
            return CopyResult::WriteFailed;
        }
    }
    return ferror(in) ? CopyResult::ReadFailed : CopyResult::Done;
}

// True if item is the relative path itself or lies below it: "logs" is needed for "logs/a" but not
// for "logs2/a". The size test comes first so that the index after it stays within the text.
bool isUnder(std::string_view relative, const char* item)
{
    const std::string_view keep(item);
    return keep == relative || (keep.size() > relative.size() && keep.starts_with(relative) && keep[relative.size()] == '/');
}

// Removes the entries that no keep item needs and descends into those on the way to one. keep ends
// with a null pointer and may itself be null; relativeBase carries the path below the top
// directory, the form in which its items are written.
int clearDir(const char* dir, const char* const* keep, const std::string& relativeBase, bool followTop)
{
    // Only the directory the user named may be a link; below it O_NOFOLLOW keeps the clearing
    // within the tree.
    Fd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followTop ? 0 : O_NOFOLLOW)));
    DIR* handle = fd.get() >= 0 ? fdopendir(fd.get()) : nullptr;
    if (handle == nullptr)
    {
        return -1;
    }
    // The directory stream owns the descriptor now and closedir closes it.
    fd.release();
    int result = 0;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        {
            continue;
        }
        const std::string path = std::string(dir) + "/" + entry->d_name;
        if (path.size() > kPathMax)
        {
            result = -1;
            break;
        }
        const std::string relative = relativeBase.empty() ? entry->d_name : relativeBase + "/" + entry->d_name;
        bool kept = false;
        for (size_t i = 0; keep && keep[i] && !kept; ++i)
        {
            kept = isUnder(relative, keep[i]);
        }
        if (!kept)
        {
            if (remove_path_recursive(path.c_str()) != 0)
            {
                result = -1;
                break;
            }
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            if (clearDir(path.c_str(), keep, relative, false) != 0)
            {
                result = -1;
                break;
            }
            // Succeeds only if the directory is empty, so one still holding a kept entry stays;
            // the result is therefore not checked.
            rmdir(path.c_str());
        }
    }
    const int closed = closedir(handle);
    // The stream is closed in every case, but an earlier failure takes precedence over the result
    // of closedir.
    return result != 0 ? result : closed;
}

int mkdirOne(const std::string& path)
{
    if (mkdir(path.c_str(), 0770) == 0 || errno == EISDIR)
    {
        return 0;
    }
    if (errno == EEXIST)
    {
        // is_directory answers 0 for yes and follows links, so a link to a directory is accepted
        // as existing.
        if (is_directory(path.c_str()) == 0)
        {
            return 0;
        }
        merror("Couldn't make dir '%s': not a directory.", path.c_str());
        return -1;
    }
    merror("Couldn't make dir '%s': %s", path.c_str(), strerror(errno));
    return -1;
}

// The home is the directory above the first whole "bin" component (one at the very start is stepped over).
std::string cutAtBin(const std::string& dir)
{
    // In "/opt/kelto/bin" the hit at 10 ends the text and leaves "/opt/kelto". In "/opt/binary"
    // the hit is followed by 'a', so nothing is cut. The search starts at 1 to step over a leading
    // "/bin".
    for (size_t pos = dir.find("/bin", 1); pos != std::string::npos; pos = dir.find("/bin", pos + 1))
    {
        if (pos + 4 == dir.size() || dir[pos + 4] == '/')
        {
            return dir.substr(0, pos);
        }
    }
    return dir;
}
} // namespace

std::string w_home_from_executable(const std::string& executable)
{
    const size_t slash = executable.rfind('/');
    // A bare name stands for the current directory, and a program directly in the root gives "/",
    // since cutting at the slash would leave nothing.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : executable.substr(0, slash);
    return cutAtBin(dir);
}

// The environment variable comes first; without it the running program is located and its path cut
// at "bin". The result is a new text for the caller to free. If no existing directory is found,
// noHome is called.
char* w_homedir(const char* argv0)
{
    std::string home;
    const char* env = getenv("KELTO_MANAGER_HOME");
    if (env != nullptr && *env != '\0')
    {
        home.assign(env, strnlen(env, kPathMax - 1));
    }
    else
    {
        // The first candidate that resolves wins: the running program's own entry where the system
        // has one, argv0 last. realpath also resolves links, so a link to the program leads to the
        // home it is installed in.
        for (const char* candidate : {"/proc/self/exe", "/proc/curproc/file", "/proc/self/path/a.out", argv0})
        {
            char resolved[PATH_MAX];
            if (candidate != nullptr && realpath(candidate, resolved) != nullptr)
            {
                home = w_home_from_executable(resolved);
                break;
            }
        }
    }
    if (home.empty() || is_directory(home.c_str()) != 0)
    {
        noHome();
    }
    return tv_dup_view(home);
}

// If detaching fails, it returns with the standard streams and the log mode as they were.
void goDaemon(void)
{
    if (!detach())
    {
        return;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0)
    {
        // Standard streams are pointed at /dev/null rather than closed; otherwise later opens
        // would get numbers 0 to 2 and receive stray output.
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // If devnull itself got a number from 0 to 2, it is one of the standard streams and has to
        // stay open.
        if (devnull > STDERR_FILENO)
        {
            close(devnull);
        }
    }
    log_set_daemon_mode(1);
}

// Unlike goDaemon, it keeps the standard streams open and sends error output wherever standard
// output goes.
void goDaemonLight(void)
{
    if (!detach())
    {
        return;
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
    log_set_daemon_mode(1);
}

// Locks under this process's own number. A later goDaemon changes that number, and detach reports
// the new one to the lock.
int LockPID(const char* name)
{
    int holder = 0;
    if (kelto_pid_lock(kRunDir, name, static_cast<int>(getpid()), &holder) == 0)
    {
        return 0;
    }
    if (errno == EWOULDBLOCK)
    {
        merror("%s is already running in this home (pid %d); not starting a second copy.", name, holder);
    }
    else
    {
        merror("Could not lock the PID file of '%s' in '%s': %s (%d)", name, kRunDir, strerror(errno), errno);
    }
    return -1;
}

// The number is part of the file name as well as its content: "x" with 42 gives "x-42.pid" holding
// 42. Several processes of one name thus have separate files.
int CreatePID(const char* name, int pid)
{
    char file[256];
    if (name == nullptr || snprintf(file, sizeof file, "%s-%d.pid", name, pid) >= static_cast<int>(sizeof file))
    {
        return -1;
    }
    FILE* stream = w_fopen_at_nofollow(kRunDir, file, "a");
    if (stream == nullptr)
    {
        return -1;
    }
    fprintf(stream, "%d\n", pid);
    // The umask may have reduced the mode at creation, and an existing file keeps its old one;
    // fchmod makes it 0640 either way.
    if (fchmod(fileno(stream), 0640) != 0)
    {
        merror("(1127): Could not chmod object '%s/%s' due to [(%d)-(%s)].", kRunDir, file, errno, strerror(errno));
        fclose(stream);
        return -1;
    }
    if (fclose(stream) != 0)
    {
        merror("Could not write PID file '%s/%s': %s (%d)", kRunDir, file, strerror(errno), errno);
        return -1;
    }
    return 0;
}

// Builds the name from the number of the calling process, so it only finds a file that CreatePID
// made for that same number, after any fork.
int DeletePID(const char* name)
{
    char file[255];
    if (name == nullptr
        || snprintf(file, sizeof file, "%s/%s-%d.pid", kRunDir, name, static_cast<int>(getpid()))
               >= static_cast<int>(sizeof file))
    {
        return -1;
    }
    struct stat st {};
    if (stat(file, &st) != 0)
    {
        return -1;
    }
    if (unlink(file) != 0)
    {
        merror_no_echo("(1129): Could not unlink file '%s' due to [(%d)-(%s)].", file, errno, strerror(errno));
        return -1;
    }
    return 0;
}

void DeleteState(void)
{
    const char* name = log_get_tag();
    if (name == nullptr || strcmp(name, "unset") == 0)
    {
        merror("At DeleteState(): __local_name is unset.");
        return;
    }
    char file[kPathMax + 1];
    if (snprintf(file, sizeof file, "%s/%s.state", kRunDir, name) < static_cast<int>(sizeof file))
    {
        // The result is ignored, as a state file that does not exist is no error here.
        unlink(file);
    }
}

// Built once and kept for the life of the process, so callers share one text and must not free it.
// call_once makes threads that arrive together wait until the line is complete.
const char* get_system_info_string(void)
{
    static char line[2048];
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       const char* product = "Kelto";
                       const char* version = "v" KELTO_VERSION;
                       host_version_t* info = get_unix_version();
                       struct utsname names {};
                       if (info != nullptr)
                       {
                           // Fields the lookup left null are printed as empty text, as %s must not
                           // be given a null pointer.
                           const auto text = [](const char* s) { return s ? s : ""; };
                           snprintf(line,
                                    sizeof line,
                                    "%s |%s |%s |%s |%s [%s|%s: %s] - %s %s",
                                    text(info->sysname),
                                    text(info->nodename),
                                    text(info->release),
                                    text(info->version),
                                    text(info->machine),
                                    text(info->os_name),
                                    text(info->os_platform),
                                    text(info->os_version),
                                    product,
                                    version);
                           free_host_version(info);
                       }
                       else if (uname(&names) == 0)
                       {
                           snprintf(line,
                                    sizeof line,
                                    "%s %s %s %s %s - %s %s",
                                    names.sysname,
                                    names.nodename,
                                    names.release,
                                    names.version,
                                    names.machine,
                                    product,
                                    version);
                       }
                       else
                       {
                           snprintf(line, sizeof line, "No system info available - %s %s", product, version);
                       }
                   });
    return line;
}

int mkdir_ex(const char* path)
{
    const std::string whole(path);
    // Makes each parent before what lies in it: "/a/b/c" tries "/a", "/a/b" and then the whole
    // path. A slash at index 0 is passed over because nothing stands before it.
    for (size_t slash = whole.find('/'); slash != std::string::npos; slash = whole.find('/', slash + 1))
    {
        if (slash > 0 && mkdirOne(whole.substr(0, slash)) != 0)
        {
            return -1;
        }
    }
    return mkdirOne(whole);
}

// Returns the names sorted, as an array ended by a null pointer; the array and each name are
// separate allocations. An empty directory gives an array holding only the null, while a null
// result means it could not be opened.
char** wreaddir(const char* dir)
{
    DIR* handle = opendir(dir);
    if (handle == nullptr)
    {
        return nullptr;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    char** array = TV_CHECKED(static_cast<char**>(calloc(names.size() + 1, sizeof(char*))));
    for (size_t i = 0; i < names.size(); ++i)
    {
        array[i] = tv_dup_view(names[i]);
    }
    return array;
}

namespace
{
// Links are not followed, so none can make the walk count something twice or loop; a link
// counts as nothing, like any other entry that is neither a directory nor a regular file.
float dirSizeOf(DIR* handle)
{
    float total = 0;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd(handle), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Gone since the listing (or unreadable): it holds nothing to count.
            continue;
        }
        if (S_ISDIR(st.st_mode))
        {
            // O_NOFOLLOW: a directory swapped for a link since the fstatat is not entered.
            const int fd = openat(dirfd(handle), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A successful fdopendir takes the descriptor, and closedir(inner) closes it;
            // otherwise it is still to be closed here.
            DIR* inner = fd < 0 ? nullptr : fdopendir(fd);
            if (inner == nullptr)
            {
                if (fd >= 0)
                {
                    close(fd);
                }
                continue;
            }
            total += dirSizeOf(inner);
            closedir(inner);
        }
        else if (S_ISREG(st.st_mode))
        {
            total += static_cast<float>(st.st_size);
        }
    }
    return total;
}
} // namespace

// The total is in bytes, and -1 means that the top directory could not be opened. A link given as
// dir itself is followed, unlike those found inside.
float DirSize(const char* dir)
{
    DIR* handle = opendir(dir);
    if (handle == nullptr)
    {
        mdebug2("Couldn't open directory '%s'.", dir);
        return -1;
    }
    const float total = dirSizeOf(handle);
    closedir(handle);
    return total;
}

// The items of keep are paths relative to dir, without a leading slash, and the list ends with a
// null pointer.
int clear_dir_except(const char* dir, const char* const* keep)
{
    return clearDir(dir, keep, "", true);
}

int clear_dir(const char* dir)
{
    return clear_dir_except(dir, nullptr);
}

// rmdir comes first because it both removes an empty directory and tells the rest apart by errno:
// a filled directory is cleared through clearDir, which calls back here for each entry, and
// anything that is no directory is unlinked. A link gives ENOTDIR too, so the link goes and its
// target stays.
int remove_path_recursive(const char* path)
{
    if (rmdir(path) == 0)
    {
        return 0;
    }
    if (errno == EEXIST || errno == ENOTEMPTY)
    {
        return clearDir(path, nullptr, "", false) == 0 && rmdir(path) == 0 ? 0 : -1;
    }
    if (errno == ENOTDIR)
    {
        return unlink(path);
    }
    return -1;
}

// The file is made in the directory of source, so the caller can later rename it over source
// within one file system.
int TempFile(temp_file_t* out, const char* source, int copy)
{
    char name[256];
    if (snprintf(name, sizeof name, "%s.XXXXXX", source) >= static_cast<int>(sizeof name))
    {
        return -1;
    }
    // mkstemp makes the file 0600 as it is; the umask is the whole process's and
    // is never toggled, or a folder another thread makes meanwhile loses its bits.
    Fd fd(mkstemp(name));
    if (fd.get() < 0)
    {
        return -1;
    }
    const auto discard = [&]
    {
        fd.reset();
        unlink(name);
        return -1;
    };
    FILE* in = fopenRegular(source, "r");
    struct stat st {};
    // If source cannot be examined, this is only logged, and the file keeps the 0600 that mkstemp
    // gave it.
    if (stat(source, &st) != 0)
    {
        mdebug1("(1118): Could not retrieve information of file '%s' due to [(%d)-(%s)].", source, errno, strerror(errno));
    }
    else if (fchmod(fd.get(), st.st_mode & 07777) != 0)
    {
        if (in)
        {
            fclose(in);
        }
        return discard();
    }
    FILE* stream = fdopen(fd.get(), "w");
    if (stream == nullptr)
    {
        if (in)
        {
            fclose(in);
        }
        return discard();
    }
    // The stream closes the descriptor from now on, which is why the failure below uses fclose and
    // unlink instead of discard.
    fd.release();
    if (copy && in != nullptr && copyStream(in, stream) != CopyResult::Done)
    {
        fclose(in);
        fclose(stream);
        unlink(name);
        return -1;
    }
    if (in)
    {
        fclose(in);
    }
    out->name = tv_dup_view(name);
    out->fp = stream;
    return 0;
}

// The copying path reads and writes regular files only; the source is unlinked last, once the
// destination has been closed without error.
int TV_MoveFile(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    mdebug1("Couldn't rename %s: %s", destination, strerror(errno));
    FILE* in = fopenRegular(source, "r");
    if (in == nullptr)
    {
        merror("Couldn't open file '%s'", source);
        return -1;
    }
    FILE* out = fopenRegularForWrite(destination, "w");
    if (out == nullptr)
    {
        // The source is the only copy left: keep it.
        merror("Couldn't open file '%s'", destination);
        fclose(in);
        return -1;
    }
    const CopyResult copied = copyStream(in, out);
    if (copied == CopyResult::ReadFailed)
    {
        merror("Couldn't read file '%s'", source);
    }
    if (copied == CopyResult::WriteFailed)
    {
        merror("Couldn't write file '%s'", destination);
    }
    fclose(in);
    // The close runs even after a failed copy, and its own error is logged only if the copy had
    // succeeded up to then.
    if (fclose(out) != 0 && copied == CopyResult::Done)
    {
        merror("Couldn't write file '%s'", destination);
        return -1;
    }
    if (copied != CopyResult::Done)
    {
        return -1;
    }
    return unlink(source);
}

int rename_ex(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    // strerror and the log call may disturb errno, so the caller gets back the value rename left.
    const int error = errno;
    merror_no_echo("(1124): Could not rename file '%s' to '%s' due to [(%d)-(%s)].",
                   source,
                   destination,
                   error,
                   strerror(error));
    errno = error;
    return -1;
}

int mkstemp_ex(char* tmp_path)
{
    const int fd = mkstemp(tmp_path);
    if (fd < 0)
    {
        merror_no_echo("(1128): Could not create temporary file '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        return -1;
    }
    // Sets the mode explicitly, whatever the umask did; if that fails, the new file is removed
    // again so that none is left behind.
    if (fchmod(fd, 0600) != 0)
    {
        merror_no_echo("(1127): Could not chmod object '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        close(fd);
        if (unlink(tmp_path) != 0)
        {
            merror_no_echo("(1129): Could not unlink file '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        }
        return -1;
    }
    close(fd);
    return 0;
}

int w_copy_file(const char* source, const char* destination, char mode, const char* text, int silent)
{
    FILE* in = fopenRegular(source, mode == 'b' ? "rb" : "r");
    if (in == nullptr)
    {
        if (!silent)
        {
            log_error(__FILE__, __LINE__, "w_copy_file", "At w_copy_file(): Couldn't open file '%s'", source);
        }
        return -1;
    }
    const int result = w_copy_stream(in, source, destination, mode, text, silent);
    fclose(in);
    return result;
}

// The destination is opened, and emptied unless appending, before anything is read. After a
// failure it may hold only part of the data.
int w_copy_stream(FILE* in, const char* source, const char* destination, char mode, const char* text, int silent)
{
    const auto fail = [&](const char* format, const char* file)
    {
        if (!silent)
        {
            log_error(__FILE__, __LINE__, "w_copy_file", format, file);
        }
        return -1;
    };
    FILE* out = fopenRegularForWrite(destination, mode == 'b' ? "wb" : mode == 'a' ? "a" : "w");
    if (out == nullptr)
    {
        return fail("At w_copy_file(): Couldn't open file '%s'", destination);
    }
    int result = 0;
    if (text != nullptr && fwrite(text, 1, strlen(text), out) != strlen(text))
    {
        result = fail("Couldn't write file '%s'", destination);
    }
    else
    {
        switch (copyStream(in, out))
        {
            case CopyResult::ReadFailed: result = fail("Couldn't read file '%s'", source); break;
            case CopyResult::WriteFailed: result = fail("Couldn't write file '%s'", destination); break;
            case CopyResult::Done: break;
        }
    }
    if (fclose(out) != 0 && result == 0)
    {
        result = fail("Couldn't write file '%s'", destination);
    }
    return result;
}

// Measures the file first and refuses one larger than max bytes before allocating anything. The
// stream is closed on success and failure alike.
char* w_get_file_content(const char* path, long max)
{
    FILE* stream = w_get_file_pointer(path);
    if (stream == nullptr)
    {
        return nullptr;
    }
    const long size = get_fp_size(stream);
    char* buffer = nullptr;
    if (size < 0)
    {
        mdebug1("(1116): Could not set position in file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
    }
    else if (size > max)
    {
        mdebug1("Cannot load file '%s': it exceeds %ld MiB", path, max >> 20);
    }
    else
    {
        buffer = TV_CHECKED(static_cast<char*>(malloc(static_cast<size_t>(size) + 1)));
        const size_t got = fread(buffer, 1, static_cast<size_t>(size), stream);
        // Reaching the end early means the file became shorter after it was measured; what was
        // read is still returned, terminated at its real length.
        if (got == static_cast<size_t>(size) || feof(stream))
        {
            buffer[got] = '\0';
        }
        else
        {
            mdebug1("(1115): Could not read from file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
            free(buffer);
            buffer = nullptr;
        }
    }
    fclose(stream);
    return buffer;
}

FILE* w_get_file_pointer(const char* path)
{
    if (path == nullptr)
    {
        mdebug1("Cannot open NULL path");
        return nullptr;
    }
    FILE* stream = fopenRegular(path, "r");
    if (stream == nullptr)
    {
        mdebug1("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
    }
    return stream;
}

// Returns 1 if a directory listed in PATH holds name with execute permission for the real user,
// which is the one access checks.
int w_is_in_path(const char* name)
{
    const char* path = getenv("PATH");
    if (name == nullptr || *name == '\0' || path == nullptr)
    {
        return 0;
    }
    std::string_view rest(path);
    while (!rest.empty())
    {
        const size_t colon = rest.find(':');
        const std::string_view element = rest.substr(0, colon);
        // Cuts the element off the front before it is used, so the skip below cannot repeat it.
        // "/usr/bin::/bin" gives "/usr/bin", an empty element that is passed over, and "/bin".
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (element.empty())
        {
            continue;
        }
        char candidate[512];
        // The element is a view without terminator, so its length is passed along. A candidate
        // that does not fit in 512 bytes is skipped, not tried in a cut form.
        const int length = snprintf(
            candidate, sizeof candidate, "%.*s/%s", static_cast<int>(element.size()), element.data(), name);
        if (length < static_cast<int>(sizeof candidate) && access(candidate, X_OK) == 0)
        {
            return 1;
        }
    }
    return 0;
}

// Puts the working directory before a relative path. Nothing is resolved, so ".." and links remain
// in the result, and the path need not exist.
char* w_abspath(const char* path, char* buffer, size_t size)
{
    if (path == nullptr || buffer == nullptr || size == 0)
    {
        return nullptr;
    }
    if (path[0] == '/')
    {
        strncpy(buffer, path, size);
        buffer[size - 1] = '\0';
        return buffer;
    }
    char cwd[kPathMax];
    if (getcwd(cwd, sizeof cwd) == nullptr)
    {
        return nullptr;
    }
    // In the root directory the base is dropped, so "x" becomes "/x" and not "//x".
    const char* base = strcmp(cwd, "/") == 0 ? "" : cwd;
    const int length = snprintf(buffer, size, "%s/%s", base, path);
    return length >= 0 && static_cast<size_t>(length) < size ? buffer : nullptr;
}

int w_access(const char* path, int mode)
{
    return access(path, mode);
}

DIR* w_opendir(const char* path)
{
    return opendir(path);
}

int w_stat(const char* path, struct stat* st)
{
    return stat(path, st);
}

FILE* w_fopen(const char* path, const char* mode)
{
    return fopen(path, mode);
}

// The libgen form of basename may alter its argument and return a pointer into it, so path must be
// writable and outlive the result.
char* w_basename(char* path)
{
    return basename(path);
}

time_t get_file_mtime(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_mtime : -1;
}

off_t get_file_size(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_size : -1;
}

ino_t get_file_inode(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

namespace
{
// Compares only the type bits and follows links; a link whose target does not exist fails in stat
// and gives -1.
int hasType(const char* path, mode_t type)
{
    struct stat st {};
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == type ? 0 : -1;
}
} // namespace

int is_directory(const char* path)
{
    return hasType(path, S_IFDIR);
}

int is_regular_file(const char* path)
{
    return hasType(path, S_IFREG);
}

int is_socket(const char* path)
{
    return hasType(path, S_IFSOCK);
}

int is_link(const char* path)
{
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 0 : -1;
}

// opendir leaves ENOTDIR for an existing object of another type, which makes 1 distinct from 0, a
// path that could not be opened for another reason.
int probe_directory(const char* path)
{
    DIR* handle = opendir(path);
    if (handle != nullptr)
    {
        closedir(handle);
        return 2;
    }
    return errno == ENOTDIR ? 1 : 0;
}

ino_t get_fp_inode(FILE* fp)
{
    struct stat st {};
    return fstat(fileno(fp), &st) == 0 ? st.st_ino : static_cast<ino_t>(-1);
}

// Moves the stream to its end and back, so it needs one that can seek. If going back fails, -1 is
// returned and the position is no longer the caller's.
long get_fp_size(FILE* fp)
{
    const long position = ftell(fp);
    if (position < 0 || fseek(fp, 0, SEEK_END) != 0)
    {
        return -1;
    }
    const long size = ftell(fp);
    if (size < 0 || fseek(fp, position, SEEK_SET) != 0)
    {
        return -1;
    }
    return size;
}

long w_ftell(FILE* fp)
{
    const long position = ftell(fp);
    if (position < 0)
    {
        merror("Ftell function failed due to [(%d)-(%s)]", errno, strerror(errno));
        return -1;
    }
    return position;
}

int w_fseek(FILE* fp, long offset, int whence)
{
    if (fseek(fp, offset, whence) != 0)
    {
        mwarn("Fseek function failed due to [(%d)-(%s)]", errno, strerror(errno));
        return -1;
    }
    return 0;
}

void w_descriptor_cloexec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    {
        mwarn("Cannot set close-on-exec flag to the descriptor: %s (%d)", strerror(errno), errno);
    }
}

void w_file_cloexec(FILE* fp)
{
    w_descriptor_cloexec(fileno(fp));
}

bool is_absolute_path(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// Adds a slash only if there is none: "var" and "var/" both give "var/" and the result 4. The
// result is the length needed, so a value of size or more means that the text was cut. A null or
// empty path gives 0 and leaves buffer alone.
int w_path_with_slash(const char* path, char* buffer, size_t size)
{
    if (path == nullptr || *path == '\0')
    {
        return 0;
    }
    const bool hasSlash = path[strlen(path) - 1] == '/';
    return snprintf(buffer, size, "%s%s", path, hasSlash ? "" : "/");
}

void w_path_to_backslashes(char* path)
{
    for (char* p = path; p && *p; ++p)
    {
        if (*p == '/')
        {
            *p = '\\';
        }
    }
}

char* w_random_string(void)
{
    constexpr size_t kBytes = 2048;
    Fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    char buffer[kBytes];
    // A read shorter than the full block counts as failure, so no part of the buffer is used
    // without having been filled.
    if (fd.get() < 0 || read(fd.get(), buffer, kBytes) != static_cast<ssize_t>(kBytes))
    {
        return nullptr;
    }
    // The text ends at the first zero byte, so its length differs from call to call and its bytes
    // need not be printable. strnlen stops at 2048 if there is no zero byte, because the buffer
    // has no terminator.
    return tv_dup_view(std::string_view(buffer, strnlen(buffer, kBytes)));
}
