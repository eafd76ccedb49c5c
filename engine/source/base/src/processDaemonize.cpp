// The double fork into a new session with the standard streams on /dev/null.
#include <base/process.hpp>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace base::process
{
namespace
{
// Detaches the process from its terminal by fork, setsid and a second fork, each parent leaving at
// once. The order matters: setsid fails for a process group leader, which the first child is not,
// and the second child is no session leader, so it cannot gain a controlling terminal by opening
// one.
void forkAndLeaveParent(const ProcessSysCalls& calls, const char* which)
{
    const int pid = calls.fork();
    if (pid < 0)
    {
        throw std::runtime_error(fmt::format("fork failed ({}): {}", which, systemErrorText(errno)));
    }
    if (pid > 0)
    {
        // No exit handlers or stream flushes: they belong to the child now.
        ::_exit(0);
    }
}
} // namespace

void daemonize(const ProcessSysCalls& hooks)
{
    const ProcessSysCalls calls = withDefaults(hooks);

    forkAndLeaveParent(calls, "first");
    if (calls.setsid() < 0)
    {
        throw std::runtime_error(fmt::format("setsid failed: {}", systemErrorText(errno)));
    }
    forkAndLeaveParent(calls, "second");

    // Files created with mode 0666 end up as 0640.
    calls.umask(027);

    const int nullFd = calls.open("/dev/null", O_RDWR | O_CLOEXEC, 0);
    if (nullFd < 0)
    {
        throw std::runtime_error(fmt::format("could not open /dev/null: {}", systemErrorText(errno)));
    }
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (calls.dup2(nullFd, fd) < 0)
        {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            if (nullFd > 2)
            {
                calls.close(nullFd);
            }
            throw std::runtime_error(
                fmt::format("could not redirect fd {} to /dev/null: {}", fd, systemErrorText(error)));
        }
    }
    // If a standard stream was closed on entry, open may return 0, 1 or 2, and closing that would
    // undo the redirection.
    if (nullFd > 2)
    {
        calls.close(nullFd);
    }
}
} // namespace base::process
