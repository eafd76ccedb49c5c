// Names the calling thread, cut to the kernel's 15 bytes, and lowers its priority.
#include <base/process.hpp>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace base::process
{
void setThreadName(const std::string& name)
{
    if (name.empty())
    {
        return;
    }
    // The kernel keeps 15 bytes and the terminator.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

bool lowerThreadPriority(int steps)
{
    // On Linux PRIO_PROCESS with 0 reads and changes the calling thread alone; -1 is a nice value too.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0)
    {
        return false;
    }
    return ::setpriority(PRIO_PROCESS, 0, std::min(current + std::max(steps, 0), 19)) == 0;
}
} // namespace base::process
