#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace builder::builders
{
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Paces the warnings of one indexer output to one line per minute, counting
// the events left unreported in between. Outputs with the same name share one.
class NotIndexedLogThrottle
{
public:
    // The live throttle of that output name, or a new one.
    static std::shared_ptr<NotIndexedLogThrottle> forOutput(const std::string& name);

    // A failed event: the count suppressed since the last report when this one
    // is to be reported, empty when it is suppressed.
    std::optional<uint64_t> report(const SteadyClock& clock);

    // A delivered event: the count to report now that the minute is over, if any.
    // Takes no lock while nothing is pending.
    std::optional<uint64_t> flush(const SteadyClock& clock);

private:
    // Under the mutex: a report at now, with the count suppressed before it.
    uint64_t takeReport(int64_t now);

    static constexpr int64_t NONE = std::numeric_limits<int64_t>::max();
    static constexpr int64_t WINDOW = std::chrono::nanoseconds(std::chrono::seconds(60)).count();

    std::mutex m_mutex;
    std::atomic<int64_t> m_nextFlush {NONE};
    int64_t m_lastReport {0};
    bool m_reported {false};
    uint64_t m_suppressed {0};
};
} // namespace builder::builders
