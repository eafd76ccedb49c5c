#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace json
{
class Json;
} // namespace json

namespace bk
{
// Log of terms that threw: one warning per 30 seconds with the count of the
// failures left out since the previous one, and a debug line for each failure.
class TermFailureLog
{
public:
    // Monotonic time in nanoseconds.
    using Clock = std::function<std::int64_t()>;

    explicit TermFailureLog(Clock clock);

    void log(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event);

private:
    Clock m_clock;
    std::atomic<std::int64_t> m_nextReportAt {0};
    std::atomic<std::uint64_t> m_suppressedFailures {0};
};

// The process-wide log, on the steady clock.
void logTermFailure(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event);
} // namespace bk
