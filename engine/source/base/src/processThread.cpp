// Names the calling thread, cut to the kernel's 15 bytes.
#include <base/process.hpp>

#include <pthread.h>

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
} // namespace base::process
