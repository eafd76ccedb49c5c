#pragma once
#include <atomic>
#include <cstdint>

struct LogThrottle
{
    std::atomic<std::int64_t> m_lastReportNs {0};
};
