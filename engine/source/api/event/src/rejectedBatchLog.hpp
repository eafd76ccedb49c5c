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

    // The formats take the message, and the repeated one then the count
    // suppressed since the previous report.
    struct Formats
    {
        std::string_view first;
        std::string_view repeated;
    };
    static constexpr Formats PARSE_FAILURES {
        "[API::Event] Failed to parse request: '{}'",
        "[API::Event] Failed to parse request: '{}' ({} more requests rejected since the previous report)"};

    explicit RejectedBatchLog(Clock clock = steadyNanos, Formats formats = PARSE_FAILURES);

    void report(std::string_view message, const char* routine);

    static int64_t steadyNanos();

private:
    Clock m_clock;
    Formats m_formats;
    std::mutex m_mutex;
    int64_t m_lastReport {0};
    bool m_reported {false};
    size_t m_suppressed {0};
};
} // namespace api::event
