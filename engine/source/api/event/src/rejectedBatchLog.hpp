#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace api::event
{
// At most one warning per minute about rejected batches, each telling how
// many were rejected silently since the previous one.
class RejectedBatchLog
{
public:
    // Steady-clock nanoseconds.
    using Clock = std::function<int64_t()>;

    explicit RejectedBatchLog(Clock clock = steadyNanos);

    void report(std::string_view message, const char* routine);

    static int64_t steadyNanos();

private:
    Clock m_clock;
    std::mutex m_mutex;
    int64_t m_lastReport {0};
    bool m_reported {false};
    size_t m_suppressed {0};
};
} // namespace api::event
