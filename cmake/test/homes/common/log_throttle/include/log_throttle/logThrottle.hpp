// Homes fixture: a log throttle held in its home, common/log_throttle.
#pragma once
#include <atomic>
#include <cstdint>

struct LogThrottle
{
    std::atomic<std::int64_t> m_lastReportNs {0};
};
