// Homes fixture: a log throttle held in its home, common/portald_common.
#pragma once
#include <atomic>
#include <cstdint>

struct LogThrottle
{
    std::atomic<std::int64_t> m_lastReportNs {0};
};
