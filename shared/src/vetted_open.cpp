// The vetted open: a walk of the path one component at a time from "/" or ".", each
// symbolic link checked before it is read and followed. Serves the compressors,
// the content tests and the checksums of files.
#include <shared/vetted_open.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/safe_open.h>

#include "file_internal.h"
#include "safe_open_internal.h"

using namespace file_io;

namespace
{
// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
// A path that still changes under four walks in a row is being raced: give up.
constexpr int kVettedAttempts = 4;
// /proc's file system type, PROC_SUPER_MAGIC.
constexpr long kProcSuperMagic = 0x9fa0;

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

// Makes `next` the walk's current directory once it proves to be one.
int enterDirectory(Fd& dir, int next)
{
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

// Whether nothing but "/" and "." components follows `from`.
bool onlyDotsLeft(const std::string& rest, size_t from)
{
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

// Where one walk stands: the path left to walk from `pos`, the directory it is in, the
// links followed so far, and the one user other than root whose links it has taken
// from directories others could change.
struct Walk
{
    std::string rest;
    Fd dir;
    size_t pos = 0;
    int links = 0;
    bool ownerSet = false;
    uid_t owner = 0;
};

// What one component did to the walk; Failed leaves the reason in errno.
enum class Step
{
    Next,
    Opened,
    Failed,
};

Step failedWith(int error)
{
    failWith(error);
    return Step::Failed;
}

// A link that is not root's, or has other names, is only taken where nobody else could
// have made it; the links of untrusted directories must all be one user's.
int vetLinkOwner(Walk& walk, const struct stat& seen)
{
    if (seen.st_uid == 0 && seen.st_nlink <= 1)
    {
        return 0;
    }
    struct stat dirSt {};
    if (w_fstat_any(walk.dir.get(), &dirSt) != 0)
    {
        return -1;
    }
    if (seen.st_nlink > 1 && !hardLinkAllowed(dirSt, seen.st_uid))
    {
        return failWith(EPERM);
    }
    if (seen.st_uid != 0 && untrusted(dirSt))
    {
        if (walk.ownerSet && walk.owner != seen.st_uid)
        {
            return failWith(EPERM);
        }
        walk.ownerSet = true;
        walk.owner = seen.st_uid;
    }
    return 0;
}

// Magic links of /proc cannot be read as text: let the kernel follow them.
Step throughProcLink(Walk& walk, const std::string& name, size_t end, Fd& file)
{
    if (end == std::string::npos)
    {
        file.reset(openat(walk.dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return file.get() < 0 ? Step::Failed : Step::Opened;
    }
    const int next = openDirectoryAt(walk.dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (next < 0 || enterDirectory(walk.dir, next) != 0)
    {
        return Step::Failed;
    }
    walk.pos = end;
    return Step::Next;
}

// The link's target takes its place in the path left to walk, from "/" again when absolute.
Step throughLinkText(Walk& walk, const std::string& name, const struct stat& seen, size_t end)
{
    char target[kPathMax + 1];
    int error = 0;
    const ssize_t length = readCheckedLink(walk.dir.get(), name.c_str(), seen, target, sizeof target, error);
    if (length < 0)
    {
        return failedWith(error);
    }
    if (length == 0)
    {
        return failedWith(ENOENT);
    }
    const std::string after = end == std::string::npos ? std::string() : walk.rest.substr(end);
    if (static_cast<size_t>(length) + after.size() > kPathMax)
    {
        return failedWith(ENAMETOOLONG);
    }
    walk.rest.assign(target, static_cast<size_t>(length));
    walk.rest += after;
    walk.pos = 0;
    if (walk.rest.starts_with('/'))
    {
        walk.dir.reset(openStartDirectory(true));
        if (walk.dir.get() < 0)
        {
            return Step::Failed;
        }
    }
    return Step::Next;
}

// A component before the last must be a directory, entered without following a link.
Step intoDirectory(Walk& walk, const std::string& name, const struct stat& seen, size_t end)
{
    if (!S_ISDIR(seen.st_mode))
    {
        // "file/" and "file/." end the path: EINVAL like any path ending in "/".
        return failedWith(onlyDotsLeft(walk.rest, end) ? EINVAL : ENOTDIR);
    }
    const int next =
        openDirectoryAt(walk.dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (next < 0)
    {
        return failedWith(openRaceError(walk.dir.get(), name.c_str(), seen));
    }
    if (enterDirectory(walk.dir, next) != 0)
    {
        return Step::Failed;
    }
    walk.pos = end;
    return Step::Next;
}

// The opened file handed out once it and its directory pass the final checks; a
// directory of /proc counts as one others could change.
int handOut(const Walk& walk, Fd& file, bool procDir)
{
    struct stat fileSt {};
    struct stat dirSt {};
    if (fstat(file.get(), &fileSt) != 0 || w_fstat_any(walk.dir.get(), &dirSt) != 0)
    {
        return -1;
    }
    if (procDir)
    {
        dirSt.st_mode |= S_IWOTH;
    }
    if (const int error = w_vetted_check_final(fileSt, dirSt, walk.ownerSet, walk.owner); error != 0)
    {
        return failWith(error);
    }
    if (clearNonBlocking(file.get()) != 0)
    {
        return -1;
    }
    return file.release();
}

// One walk of the vetted open; the result is a descriptor, or -1 with errno.
int vettedWalk(const char* path, bool follow)
{
    if (strlen(path) > kPathMax)
    {
        return failWith(ENAMETOOLONG);
    }
    Walk walk;
    walk.rest = path;
    walk.dir.reset(openStartDirectory(walk.rest.starts_with('/')));
    if (walk.dir.get() < 0)
    {
        return -1;
    }
    for (;;)
    {
        walk.pos = walk.rest.find_first_not_of('/', walk.pos);
        if (walk.pos == std::string::npos)
        {
            return failWith(EINVAL);
        }
        const size_t end = walk.rest.find('/', walk.pos);
        const bool last = end == std::string::npos;
        const std::string name = walk.rest.substr(walk.pos, last ? std::string::npos : end - walk.pos);
        if (name == ".")
        {
            walk.pos = last ? walk.rest.size() : end;
            continue;
        }
        struct stat seen {};
        if (fstatat(walk.dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return -1;
        }

        bool procDir = false;
        Fd file;
        Step step = Step::Opened;
        if (S_ISLNK(seen.st_mode))
        {
            if ((last && !follow) || ++walk.links > kMaxLinks)
            {
                return failWith(ELOOP);
            }
            if (vetLinkOwner(walk, seen) != 0)
            {
                return -1;
            }
            struct statfs fs {};
            procDir = fstatfs(walk.dir.get(), &fs) == 0 && fs.f_type == kProcSuperMagic;
            step = procDir ? throughProcLink(walk, name, end, file) : throughLinkText(walk, name, seen, end);
        }
        else if (!last)
        {
            step = intoDirectory(walk, name, seen, end);
        }
        else
        {
            file.reset(openat(walk.dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0)
            {
                return failWith(openRaceError(walk.dir.get(), name.c_str(), seen));
            }
        }
        if (step == Step::Failed)
        {
            return -1;
        }
        if (step == Step::Opened)
        {
            return handOut(walk, file, procDir);
        }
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
