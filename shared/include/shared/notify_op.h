// The epoll wrapper of notify_op.cpp, for portald's listener and the database daemon.
#pragma once
// Thin epoll wrapper for event loops: ready descriptors are read from `events` after a wait.
#include <sys/epoll.h>

enum
{
    WO_READ = 1,
    WO_WRITE = 2,
};

typedef struct wnotify_t
{
    int fd;
    int size;
    struct epoll_event* events;
} wnotify_t;

wnotify_t* wnotify_init(int size);
int wnotify_add(wnotify_t* notify, int fd, int op);
int wnotify_modify(wnotify_t* notify, int fd, int op);
int wnotify_delete(wnotify_t* notify, int fd, int op);
// Ready count, 0 on time-out, -1 with errno; timeout -1 waits forever.
int wnotify_wait(wnotify_t* notify, int timeout);
void wnotify_close(wnotify_t* notify);
