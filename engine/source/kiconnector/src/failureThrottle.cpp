/*
 * Thins out failure reports to one per interval: record returns 0 while a failure is held back,
 * otherwise the number of failures to report, under a mutex.
 */
#include "failureThrottle.hpp"

namespace kiconnector
{
FailureThrottle::FailureThrottle(std::chrono::steady_clock::duration interval, KIndexerConnector::SteadyClock clock)
    : m_interval(interval)
    , m_clock(std::move(clock))
{
}

uint64_t FailureThrottle::record()
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (m_lastReport && now - *m_lastReport < m_interval)
    {
        ++m_suppressed;
        return 0;
    }
    m_lastReport = now;
    // The current failure counts too: the first gives 1, and one after three held back gives 4.
    const uint64_t count = m_suppressed + 1;
    m_suppressed = 0;
    return count;
}
} // namespace kiconnector
