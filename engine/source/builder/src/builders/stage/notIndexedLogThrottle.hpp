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
// Every worker reads it for every event it indexes: on a line of its own, which
// no object another thread writes shares.
class alignas(64) NotIndexedLogThrottle
{
public:
    // The live throttle of that output name, or a new one.
    static std::shared_ptr<NotIndexedLogThrottle> forOutput(const std::string& name);

    // A failed event: the count suppressed since the last report when this one
    // is to be reported, empty when it is suppressed.
    std::optional<uint64_t> report(const portald::common::SteadyClock& clock);

    // A delivered event: the count to report now that the minute is over, 0 when
    // none. Reads no clock and calls nothing while nothing is pending. A count, not
    // an optional: the optional went through the stack, and its load had to wait
    // for every store of the event before it, the serialised text's among them.
    uint64_t flush(const portald::common::SteadyClock& clock)
    {
        return m_window.holdsBack() ? flushHeld(clock) : 0;
    }

private:
    uint64_t flushHeld(const portald::common::SteadyClock& clock);

    static constexpr int64_t WINDOW = std::chrono::nanoseconds(std::chrono::seconds(60)).count();

    portald::common::LogThrottle m_window {WINDOW};
};
} // namespace builder::builders
