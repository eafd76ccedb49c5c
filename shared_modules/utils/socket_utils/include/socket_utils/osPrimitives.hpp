// OSPrimitives, the system calls Socket makes, replaceable by the tests.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The system calls a socket makes, as members so that a test can stand in for them.
class OSPrimitives
{
public:
    virtual ~OSPrimitives() = default;

protected:
    int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
    int connect(int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); }
    int bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }
    int listen(int fd, int backlog) { return ::listen(fd, backlog); }
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
    {
        return ::setsockopt(fd, level, name, value, length);
    }
    ssize_t recv(int fd, void* buffer, size_t length, int flags) { return ::recv(fd, buffer, length, flags); }
    ssize_t send(int fd, const void* buffer, size_t length, int flags) { return ::send(fd, buffer, length, flags); }
    int shutdown(int fd, int how) { return ::shutdown(fd, how); }
    int close(int fd) { return ::close(fd); }
};
