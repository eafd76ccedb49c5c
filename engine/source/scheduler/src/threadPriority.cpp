// Sets the calling worker thread's nice value, logging a refusal.
#include "threadPriority.hpp"

#include <algorithm>

#include <sys/resource.h>

#include <base/logging.hpp>

namespace scheduler
{
void setCurrentThreadPriority(int value)
{
    const int clamped = std::clamp(value, -20, 19);
    // On Linux PRIO_PROCESS with 0 changes only the calling thread.
    if (setpriority(PRIO_PROCESS, 0, clamped) != 0)
    {
        LOG_WARNING("[Scheduler] Failed to set thread CPU priority to {}", clamped);
        return;
    }
    LOG_DEBUG("[Scheduler] Set thread CPU priority to {}", clamped);
}
} // namespace scheduler
