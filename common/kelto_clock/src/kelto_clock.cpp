// The real clock record and kelto_clock_or_real, which fills a record's null members.
#include <kelto_clock/kelto_clock.h>

namespace
{
// Puts the system's wall clock, monotonic clock and sleep behind one constant record, and fills
// the gaps in a caller's record from it member by member, so a test can replace one function and
// keep the others real.
time_t realNow()
{
    return time(nullptr);
}

int64_t realSteadyMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void realPauseMs(int64_t ms)
{
    if (ms <= 0)
    {
        return;
    }
    const timespec wait {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // Not resumed after a signal, which is what lets a pause end early.
    nanosleep(&wait, nullptr);
}

constexpr kelto_clock_t kReal {realNow, realSteadyMs, realPauseMs};
} // namespace

extern "C" const kelto_clock_t* kelto_clock_real(void)
{
    return &kReal;
}

extern "C" kelto_clock_t kelto_clock_or_real(const kelto_clock_t* clock)
{
    if (clock == nullptr)
    {
        return kReal;
    }
    return kelto_clock_t {clock->now != nullptr ? clock->now : kReal.now,
                          clock->steady_ms != nullptr ? clock->steady_ms : kReal.steady_ms,
                          clock->pause_ms != nullptr ? clock->pause_ms : kReal.pause_ms};
}
