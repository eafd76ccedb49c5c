#include <shared/file_op.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int w_is_single_name(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
    {
        return 0;
    }
    return 1;
}

int w_open_at_nofollow(const char* dir, const char* name, int flags, mode_t mode)
{
    if (dir == nullptr || !w_is_single_name(name))
    {
        errno = EINVAL;
        return -1;
    }
    const int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
    {
        return -1;
    }
    const int fd = openat(dirfd, name, flags | O_NOFOLLOW, mode);
    const int openError = errno;
    close(dirfd);
    if (fd < 0)
    {
        // A FIFO without reader (or a socket, or a missing device) opened for writing:
        // not a regular file, reported like any other.
        errno = openError == ENXIO ? EINVAL : openError;
        return -1;
    }

    int error = 0;
    struct stat st {};
    if (fstat(fd, &st) != 0)
    {
        error = errno;
    }
    else if (!S_ISREG(st.st_mode))
    {
        error = EINVAL;
    }
    else if (st.st_nlink != 1)
    {
        error = EMLINK;
    }
    else
    {
        const int current = fcntl(fd, F_GETFL);
        if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0)
        {
            error = errno;
        }
    }
    if (error != 0)
    {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
