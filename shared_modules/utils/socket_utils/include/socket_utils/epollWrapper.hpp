// EpollWrapper, the epoll calls SocketServer and SocketClient wait with.
#pragma once

#include <cstdint>

#include <sys/epoll.h>
#include <unistd.h>

// The epoll calls of the socket server.
struct EpollWrapper
{
    static int create() { return ::epoll_create1(EPOLL_CLOEXEC); }

    static int control(int epollFd, int operation, int fd, uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        return ::epoll_ctl(epollFd, operation, fd, &event);
    }
    static int add(int epollFd, int fd, uint32_t events) { return control(epollFd, EPOLL_CTL_ADD, fd, events); }
    static int modify(int epollFd, int fd, uint32_t events) { return control(epollFd, EPOLL_CTL_MOD, fd, events); }
    static int remove(int epollFd, int fd) { return ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr); }

    // timeoutMs -1: until an event.
    static int wait(int epollFd, epoll_event* events, int maxEvents, int timeoutMs)
    {
        return ::epoll_wait(epollFd, events, maxEvents, timeoutMs);
    }
};
