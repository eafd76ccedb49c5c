// The system time source of kelto-manager-certs and its wait past the next second.
#include <cerrno>
#include <ctime>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{
namespace
{
// Fills in the real clock for whichever callbacks a caller leaves unset, and supplies a sleep that
// ends about 2 ms into the next wall-clock second, resuming when a signal interrupts it.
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
    // Starting at tv_nsec 300000000, this waits 702000000 ns.
    long wait = 1002000000L - now.tv_nsec;
    if (wait > 999999999L)
    {
        // nanosleep rejects tv_nsec of a full second, so from 1000000 this passes 1 s plus 1000000
        // ns.
        sleepFor({1, 2000000L - now.tv_nsec});
        return;
    }
    sleepFor({0, wait});
}
} // namespace

TimeSource systemTimeSource()
{
    return TimeSource {portald::common::systemNow, portald::common::steadyNowNs, sleepPastNextSecondSystem};
}

TimeSource withSystemDefaults(TimeSource clock)
{
    TimeSource system = systemTimeSource();
    if (!clock.now)
    {
        clock.now = system.now;
    }
    if (!clock.monotonic)
    {
        clock.monotonic = system.monotonic;
    }
    if (!clock.sleepPastNextSecond)
    {
        clock.sleepPastNextSecond = system.sleepPastNextSecond;
    }
    return clock;
}
} // namespace manager_certs
