// Type, size and position queries of paths and streams, close-on-exec and
// whole-file reads, for the daemons and the libraries built on this one.
#include <shared/file_info.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/debug_op.h>

#include "alloc_fatal.h"
#include "safe_open_internal.h"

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

// Failure gives 0 here, while get_fp_inode gives the value -1 converted to ino_t; a caller has to
// test for the right one.
ino_t get_file_inode(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

namespace
{
// Answers 0 for yes and -1 for no, so the result must not be used as a truth value. The mask drops
// the permission bits: octal 040755 becomes 040000, a directory. stat follows links, so a link to
// a directory counts as one.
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

// lstat looks at the link itself; stat would describe its target and never report a link.
int is_link(const char* path)
{
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 0 : -1;
}

// Gives 2 for a directory that opens, 1 for something that exists but is no directory, and 0 for
// any other failure, such as a path that does not exist or may not be read.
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

// Measures by seeking to the end, then returns to the saved position so the caller's reading or
// writing goes on where it was. A stream that cannot seek, such as a pipe, gives -1.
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
    // The current flags are read first so that setting close-on-exec keeps the others.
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

// Returns the content with a terminator added, for the caller to free, or null on failure. The
// length is not returned, so content with zero bytes in it looks shorter when read as text.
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
        // max is in bytes and the shift turns it into MiB: 10485760 is shown as 10. A file of
        // exactly max bytes is still loaded.
        mdebug1("Cannot load file '%s': it exceeds %ld MiB", path, max >> 20);
    }
    else
    {
        buffer = TV_CHECKED(static_cast<char*>(malloc(static_cast<size_t>(size) + 1)));
        const size_t got = fread(buffer, 1, static_cast<size_t>(size), stream);
        // Fewer bytes than measured are accepted when the file has ended, which happens if it
        // shrank in the meantime; the terminator then follows what was really read.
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
    FILE* stream = file_io::fopenRegular(path, "r");
    if (stream == nullptr)
    {
        mdebug1("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
    }
    return stream;
}
