// Installs the handlers that record SIGINT and SIGTERM and ignore SIGPIPE.
#include <verdictd/shutdownSignal.hpp>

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

extern "C" void recordSignal(int number)
{
    g_signal.store(number, std::memory_order_relaxed);
}

void install(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the run loop's sleep is meant to be interrupted.
    action.sa_flags = 0;
    if (::sigaction(number, &action, nullptr) != 0)
    {
        throw std::runtime_error(
            fmt::format("could not install the handler of signal {}: {}", number, base::process::systemErrorText(errno)));
    }
}
} // namespace

void installSignalHandlers()
{
    install(SIGINT, recordSignal);
    install(SIGTERM, recordSignal);
    install(SIGPIPE, SIG_IGN);
}

int shutdownSignal()
{
    return g_signal.load(std::memory_order_relaxed);
}
} // namespace verdictd
