// Names the calling thread, cut to the kernel's 15 bytes, lowers its priority and empties its allocator cache.
#include <base/process.hpp>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

// jemalloc's control call where the program links it (the daemons); null in the
// tests and the sanitizer builds, which keep another allocator.
extern "C" int mallctl(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength)
    __attribute__((weak));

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

void releaseThreadCache()
{
    if (mallctl != nullptr)
    {
        mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    }
}
} // namespace base::process
