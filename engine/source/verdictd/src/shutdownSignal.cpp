// Installs the handlers that record SIGINT and SIGTERM and ignore SIGPIPE, and the pipe that wakes the
// run loop when one arrives or the event server ends.
#include <verdictd/shutdownSignal.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fmt/format.h>

#include <base/process.hpp>

namespace verdictd
{
namespace
{
std::atomic<int> g_signal {0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only store lock-free");
// The wake-up pipe: read end, write end; -1 before installSignalHandlers.
std::atomic<int> g_wakeRead {-1};
std::atomic<int> g_wakeWrite {-1};

extern "C" void recordSignal(int number)
{
    g_signal.store(number, std::memory_order_relaxed);
    wakeShutdownWait();
}

void install(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(number, &action, nullptr) != 0)
    {
        throw std::runtime_error(
            fmt::format("could not install the handler of signal {}: {}", number, base::process::systemErrorText(errno)));
    }
}

// Both ends non-blocking: a full pipe already wakes the loop, and the loop empties it without waiting.
void openWakePipe()
{
    if (g_wakeRead.load() != -1)
    {
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        throw std::runtime_error(
            fmt::format("could not open the run loop's wake-up pipe: {}", base::process::systemErrorText(errno)));
    }
    g_wakeRead.store(ends[0]);
    g_wakeWrite.store(ends[1]);
}
} // namespace

void installSignalHandlers()
{
    openWakePipe();
    install(SIGINT, recordSignal);
    install(SIGTERM, recordSignal);
    install(SIGPIPE, SIG_IGN);
}

int shutdownSignal()
{
    return g_signal.load(std::memory_order_relaxed);
}

void wakeShutdownWait()
{
    const int saved = errno;
    if (const int end = g_wakeWrite.load(std::memory_order_relaxed); end != -1)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(end, &byte, 1);
    }
    errno = saved;
}

void awaitShutdownWake()
{
    const int end = g_wakeRead.load();
    pollfd entry {end, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR)
    {
    }
    char drained[64];
    while (::read(end, drained, sizeof drained) > 0)
    {
    }
}
} // namespace verdictd
