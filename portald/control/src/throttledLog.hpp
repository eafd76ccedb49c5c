// throttled(), private to the control handler and its clients.
#pragma once
// The throttled log line of the control handler and its database and task clients.

#include <module_log/moduleLog.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::control
{

/// Counts one occurrence and, when the throttle reports and a log callback is installed, lets
/// emit write the line (it gets the report for the count and the window text).
template<typename Emit>
void throttled(common::LogThrottle& throttle, Emit&& emit)
{
    const auto granted = throttle.record();
    if (granted.report && Log::hasLogFunction())
    {
        emit(static_cast<unsigned long long>(granted.occurrences), granted.windowText());
    }
}

} // namespace portald::control
