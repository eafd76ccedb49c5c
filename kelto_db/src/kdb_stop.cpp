// The daemon's stop: the signal that asked for it and the descriptor every waiting
// thread watches, so that none of them wakes on a timer to look for it.
#include <kelto_db/kdb_daemon.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

std::atomic<int> kdb_stop_signal {0};

namespace
{
// Never read: once written it stays readable for every waiter.
const int g_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
} // namespace

bool kdb_running(void)
{
    return kdb_stop_signal.load() == 0;
}

void kdb_request_stop(int signum)
{
    const int saved = errno;
    int expected = 0;
    kdb_stop_signal.compare_exchange_strong(expected, signum);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(g_stop_fd, &one, sizeof one);
    errno = saved;
}

int kdb_stop_fd(void)
{
    return g_stop_fd;
}

bool kdb_wait_stop(int timeout_ms)
{
    pollfd stop {g_stop_fd, POLLIN, 0};
    if (kdb_running())
    {
        poll(&stop, 1, timeout_ms);
    }
    return !kdb_running();
}
