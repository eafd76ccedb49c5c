// LogThrottle's reports, flushes and the list of process-wide throttles tests reset.
#include <log_throttle/logThrottle.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace portald::common
{

// Counts occurrences and gives out a report at most about once per interval. Each record adds to
// m_count before it asks reportAt, which moves m_lastReportNs by compare-and-swap and takes the
// whole count. The flushes use the same path, but only when something is held back.
// ProcessLogThrottle also enters itself in a list under a mutex, so that one call can forget those
// still alive.
std::string ThrottleReport::windowText() const
{
    if (secondsSincePrevious < 0)
    {
        return "so far";
    }
    return "in the last " + std::to_string(secondsSincePrevious) + " s";
}

LogThrottle::LogThrottle(std::int64_t intervalNs, SteadyClock clock, ThrottleClock kind)
    : m_intervalNs(intervalNs)
    , m_clock(clock ? std::move(clock) : SteadyClock(steadyNowNs))
    , m_kind(kind)
{
}

ThrottleReport LogThrottle::record() noexcept
{
    m_count.fetch_add(1);
    return reportAt(m_clock());
}

ThrottleReport LogThrottle::record(std::int64_t nowNs) noexcept
{
    m_count.fetch_add(1);
    return reportAt(nowNs);
}

ThrottleReport LogThrottle::flush(std::int64_t nowNs) noexcept
{
    if (!holdsBack())
    {
        return {};
    }
    return reportAt(nowNs);
}

ThrottleReport LogThrottle::flushNow(std::int64_t nowNs) noexcept
{
    if (!holdsBack())
    {
        return {};
    }
    return reportAt(nowNs, true);
}

// Takes nowNs as the last report time though nothing is reported, so the next report waits a whole
// interval.
void LogThrottle::restart(std::int64_t nowNs) noexcept
{
    m_lastReportNs.store(nowNs);
    m_count.store(0);
}

ThrottleReport LogThrottle::reportAt(std::int64_t now, bool whateverTheInterval) noexcept
{
    std::int64_t last = m_lastReportNs.load();
    // Without this, a wall clock set back would leave now - last negative and keep the throttle
    // quiet until the clock had caught up.
    const bool setBack = m_kind == ThrottleClock::Wall && now < last;
    if (!whateverTheInterval && !setBack && now - last < m_intervalNs)
    {
        return {};
    }
    // Only the thread that moves the report time reports; the others' occurrences
    // stay in the count for this report or the next.
    if (!m_lastReportNs.compare_exchange_strong(last, now))
    {
        return {};
    }
    const std::uint64_t taken = m_count.exchange(0);
    ThrottleReport answer;
    answer.report = true;
    answer.occurrences = taken;
    // The reported occurrence is not a suppressed one: 1001 taken gives 1000. A count already
    // emptied by another thread must not wrap below zero.
    answer.suppressed = taken == 0 ? 0 : taken - 1;
    // Whole seconds, cut off: 90.5 s gives 90. A wall clock set back by 5 s gives -5, which
    // windowText shows as "so far".
    answer.secondsSincePrevious = last == kNeverReported ? -1 : (now - last) / 1'000'000'000;
    return answer;
}

void LogThrottle::forget() noexcept
{
    m_lastReportNs.store(kNeverReported);
    m_count.store(0);
}

namespace
{
struct ProcessThrottles
{
    std::mutex mutex;
    std::vector<ProcessLogThrottle*> live;
};

// Built by the first throttle, so it outlives them all.
ProcessThrottles& processThrottles()
{
    static ProcessThrottles throttles;
    return throttles;
}
} // namespace

ProcessLogThrottle::ProcessLogThrottle(std::int64_t intervalNs, SteadyClock clock, ThrottleClock kind)
    : LogThrottle(intervalNs, std::move(clock), kind)
{
    auto& throttles = processThrottles();
    const std::lock_guard lock(throttles.mutex);
    throttles.live.push_back(this);
}

ProcessLogThrottle::~ProcessLogThrottle()
{
    auto& throttles = processThrottles();
    const std::lock_guard lock(throttles.mutex);
    // Waits for a running TEST_forgetAll, so its loop does not reach a destroyed throttle.
    throttles.live.erase(std::remove(throttles.live.begin(), throttles.live.end(), this), throttles.live.end());
}

void ProcessLogThrottle::TEST_forgetAll() noexcept
{
    auto& throttles = processThrottles();
    const std::lock_guard lock(throttles.mutex);
    for (auto* throttle : throttles.live)
    {
        throttle->forget();
    }
}

} // namespace portald::common
