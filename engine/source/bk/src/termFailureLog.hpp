// The log of terms that threw, used by the term runner.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>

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
    explicit TermFailureLog(portald::common::SteadyClock clock);

    void log(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event);

private:
    static constexpr std::int64_t REPORT_WINDOW_NS = 30'000'000'000;

    portald::common::LogThrottle m_throttle;
};

// The process-wide log, on the steady clock.
void logTermFailure(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event);
} // namespace bk
