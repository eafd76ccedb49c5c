// Opens that take only a regular file: no link followed at the last component, no
// wait on a FIFO or device. Used by the log, the PID files, the vetted open and the copies.
#include <shared/safe_open.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/path_text.h>

#include "file_internal.h"
#include "safe_open_internal.h"

using namespace file_io;

namespace
{
// Opens first and checks the descriptor afterwards, so the object checked is the one used. Opens
// by folder and name go through w_open_at_nofollow, which also refuses files with several hard
// links; the fopenRegular forms go through regularStream. Non-blocking mode keeps an open from
// waiting and is cleared once the checks pass. An opened file sits in an Fd until a stream or the
// caller takes it over by release.
bool isStreamWriteMode(std::string_view mode)
{
    return mode == "w" || mode == "wb" || mode == "a" || mode == "ab";
}

// A stream on a descriptor checked to be a regular file (else EINVAL), back in blocking mode.
FILE* regularStream(Fd& fd, const char* mode)
{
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
    // Released only once fdopen succeeded; from then on fclose closes the descriptor.
    if (stream != nullptr)
    {
        fd.release();
    }
    return stream;
}
} // namespace

int file_io::clearNonBlocking(int fd)
{
    const int current = fcntl(fd, F_GETFL);
    // Clears the one bit and keeps the others, such as O_APPEND.
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0)
    {
        return -1;
    }
    return 0;
}

bool file_io::isReadMode(const char* mode)
{
    return mode != nullptr && (strcmp(mode, "r") == 0 || strcmp(mode, "rb") == 0);
}

FILE* file_io::fopenRegular(const char* path, const char* mode, int flags)
{
    // Read-only whatever mode says, so mode has to be a reading one. Links are followed unless
    // flags holds O_NOFOLLOW.
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | flags));
    return regularStream(fd, mode);
}

FILE* file_io::fopenRegularForWrite(const char* path, const char* mode)
{
    const bool append = mode[0] == 'a';
    Fd fd(open(path, O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : 0), 0666));
    if (fd.get() < 0 && errno == ENXIO)
    {
        errno = EINVAL; // a FIFO nobody reads
    }
    FILE* stream = regularStream(fd, mode);
    // Truncated only after the check: O_TRUNC in the open would act before the file type is known.
    if (stream != nullptr && !append && ftruncate(fileno(stream), 0) != 0)
    {
        fclose(stream);
        return nullptr;
    }
    return stream;
}

// Only the last component must not be a link; dir may be one or lead through some. Without
// O_NONBLOCK in flags, a FIFO can make the open wait.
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
    // Relative to the open folder, so renaming dir meanwhile does not change where name is looked
    // up.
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
    // Another hard link would make the file reachable under a second name. O_TRUNC in flags would
    // empty a file before it is refused here.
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
    // /a/b splits into /a and b, and /b into / and b.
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
    // The flags lack O_CREAT: the file must exist, keeps its content, and the mode 0 goes unused.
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
    return fopenRegular(path, mode, O_NOFOLLOW | O_CLOEXEC);
}

int w_fd_matches_path(const char* path, int fd)
{
    struct stat byFd {};
    struct stat byPath {};
    // lstat, so a link at path is no match even if it leads to the same file.
    if (path == nullptr || fstat(fd, &byFd) != 0 || lstat(path, &byPath) != 0)
    {
        return 0;
    }
    return S_ISREG(byPath.st_mode) && byPath.st_nlink == 1 && sameObject(byFd, byPath) ? 1 : 0;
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
    // Some Linux kernels answer EBADF to fstat on an O_PATH descriptor; the empty path asks about
    // fd itself. A closed fd fails here too.
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}
