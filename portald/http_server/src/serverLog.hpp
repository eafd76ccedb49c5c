// serverLogger and warnThrottled, private to the HTTPS server's sources.
#pragma once
// The HTTPS server's log tag and its throttled warning; every source of the
// server logs through it.

#include <module_log/moduleLog.hpp>

#include "log_throttle/logThrottle.hpp"

namespace portald::http
{

// Tag of every line of the HTTPS server.
inline const Log::LogFn& serverLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:http-server");
    return logger;
}

// One occurrence on the throttle; when it grants a report, the warning whose
// first two values are the occurrences since the last one and the window text.
template<typename... Args>
void warnThrottled(common::LogThrottle& throttle, Log::SourceLocation where, const char* format, Args... args)
{
    const auto granted = throttle.record();
    if (!granted.report || !Log::hasLogFunction())
    {
        return;
    }
    const auto window = granted.windowText();
    Log::warning(serverLogger(), format, where, static_cast<unsigned long long>(granted.occurrences), window.c_str(),
                 args...);
}

} // namespace portald::http
