#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <kiconnector/kindexerConnector.hpp>

namespace kiconnector
{
// Lets one report through per interval and counts the failures in between.
class FailureThrottle
{
public:
    FailureThrottle(std::chrono::steady_clock::duration interval, KIndexerConnector::SteadyClock clock);

    // Failures to report now, this one included; 0 while the next report waits.
    uint64_t record();

private:
    const std::chrono::steady_clock::duration m_interval;
    const KIndexerConnector::SteadyClock m_clock;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    uint64_t m_suppressed {0};
};
} // namespace kiconnector
