// A thin epoll wrapper, for the event loops of the database daemon and the
// agent-communication daemon.
#include <shared/notify_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <shared/debug_op.h>

namespace
{
int control(wnotify_t* notify, int action, int fd, int op)
{
    struct epoll_event event {};
    event.events = ((op & WO_READ) ? EPOLLIN : 0U) | ((op & WO_WRITE) ? EPOLLOUT : 0U);
    event.data.fd = fd;
    return epoll_ctl(notify->fd, action, fd, &event);
}
} // namespace

wnotify_t* wnotify_init(int size)
{
    const int fd = epoll_create(size);
    if (fd < 0)
    {
        return nullptr;
    }
    auto* notify = static_cast<wnotify_t*>(calloc(1, sizeof(wnotify_t)));
    auto* events = static_cast<struct epoll_event*>(calloc(static_cast<size_t>(size), sizeof(struct epoll_event)));
    if (notify == nullptr || events == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    notify->fd = fd;
    notify->size = size;
    notify->events = events;
    return notify;
}

int wnotify_add(wnotify_t* notify, int fd, int op)
{
    return control(notify, EPOLL_CTL_ADD, fd, op);
}

int wnotify_modify(wnotify_t* notify, int fd, int op)
{
    return control(notify, EPOLL_CTL_MOD, fd, op);
}

int wnotify_delete(wnotify_t* notify, int fd, int op)
{
    return control(notify, EPOLL_CTL_DEL, fd, op);
}

int wnotify_wait(wnotify_t* notify, int timeout)
{
    return epoll_wait(notify->fd, notify->events, notify->size, timeout);
}

void wnotify_close(wnotify_t* notify)
{
    if (notify == nullptr)
    {
        return;
    }
    close(notify->fd);
    free(notify->events);
    free(notify);
}
