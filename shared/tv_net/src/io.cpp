// Whole-buffer sends and receives, connects with a time-out and closes that keep errno.
#include "io_internal.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

// Turns the partial and interruptible socket calls into ones that finish or fail. Sends and
// receives loop until the whole count is moved, and a signal merely repeats the call. On failure
// the sender reports how far it got, whereas the receiver returns the 0 or -1 of recv. The closing
// helper exists because close may overwrite the errno the caller wants to see.
size_t tv_send_all(int sock, const void* buf, size_t count)
{
    const char* data = static_cast<const char*>(buf);
    size_t sent = 0;
    while (sent < count)
    {
        ssize_t n = send(sock, data + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        if (n == 0)
        {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

ssize_t tv_recv_all(int sock, void* buf, size_t count)
{
    char* data = static_cast<char*>(buf);
    size_t got = 0;
    while (got < count)
    {
        ssize_t n = recv(sock, data + got, count - got, 0);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            // Bytes received before a close or an error are in buf, but their number is not
            // reported.
            return n;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(count);
}

int tv_connect(int sock, const struct sockaddr* addr, unsigned int length)
{
    if (connect(sock, addr, length) == 0)
    {
        return 0;
    }
    // After EINTR the kernel goes on connecting, and a second connect would fail with EALREADY.
    // The socket turns writable once the attempt ends, in success or failure, and SO_ERROR then
    // tells which.
    if (errno != EINTR)
    {
        return -1;
    }
    struct pollfd pfd = {sock, POLLOUT, 0};
    int rc;
    do
    {
        rc = poll(&pfd, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
    {
        return -1;
    }
    int error = 0;
    socklen_t error_length = sizeof(error);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0)
    {
        return -1;
    }
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return 0;
}

int tv_close_keep_errno(int fd, int code)
{
    int saved = errno;
    close(fd);
    errno = saved;
    return code;
}
