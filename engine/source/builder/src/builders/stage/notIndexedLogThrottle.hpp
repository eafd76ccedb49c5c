// Paces the indexer output's warnings about events it could not index.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace builder::builders
{
// Paces the warnings of one indexer output to one line per minute, counting
// the events left unreported in between. Outputs with the same name share one.
class NotIndexedLogThrottle
{
public:
    // The live throttle of that output name, or a new one.
    static std::shared_ptr<NotIndexedLogThrottle> forOutput(const std::string& name);

    // A failed event: the count suppressed since the last report when this one
    // is to be reported, empty when it is suppressed.
    std::optional<uint64_t> report(const portald::common::SteadyClock& clock);

    // A delivered event: the count to report now that the minute is over, if any.
    // Reads no clock while nothing is pending.
    std::optional<uint64_t> flush(const portald::common::SteadyClock& clock);

private:
    static constexpr int64_t WINDOW = std::chrono::nanoseconds(std::chrono::seconds(60)).count();

    portald::common::LogThrottle m_window {WINDOW};
};
} // namespace builder::builders
