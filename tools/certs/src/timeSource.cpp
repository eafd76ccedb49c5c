#include <cerrno>
#include <ctime>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{
namespace
{
void sleepFor(timespec remaining)
{
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

void sleepPastNextSecondSystem()
{
    timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
    {
        sleepFor({1, 2000000});
        return;
    }
    long wait = 1002000000L - now.tv_nsec;
    if (wait > 999999999L)
    {
        sleepFor({1, 2000000L - now.tv_nsec});
        return;
    }
    sleepFor({0, wait});
}

int64_t monotonicSecondsSystem()
{
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return static_cast<int64_t>(time(nullptr));
    }
    return static_cast<int64_t>(now.tv_sec);
}
} // namespace

TimeSource systemTimeSource()
{
    return TimeSource {[] { return static_cast<int64_t>(time(nullptr)); }, monotonicSecondsSystem,
                       sleepPastNextSecondSystem};
}

TimeSource withSystemDefaults(TimeSource clock)
{
    TimeSource system = systemTimeSource();
    if (!clock.now)
    {
        clock.now = system.now;
    }
    if (!clock.monotonicSeconds)
    {
        clock.monotonicSeconds = system.monotonicSeconds;
    }
    if (!clock.sleepPastNextSecond)
    {
        clock.sleepPastNextSecond = system.sleepPastNextSecond;
    }
    return clock;
}
} // namespace manager_certs
