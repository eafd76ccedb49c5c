// At most one warning a minute about rejected ingest batches, used by the ingest handler.
#pragma once
#include <string_view>

#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace api::event
{
// At most one warning per minute about rejected batches, each telling how
// many were rejected silently since the previous one.
class RejectedBatchLog
{
public:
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

    explicit RejectedBatchLog(portald::common::SteadyClock clock = portald::common::steadyNowNs,
                              Formats formats = PARSE_FAILURES);

    void report(std::string_view message, const char* routine);

private:
    static constexpr std::int64_t WINDOW_NANOS = 60'000'000'000;

    Formats m_formats;
    portald::common::LogThrottle m_throttle;
};
} // namespace api::event
