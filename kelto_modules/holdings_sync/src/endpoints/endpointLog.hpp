// The inventory sync routes' log tag and their throttled log calls.
#pragma once

#include <memory>
#include <string>

#include <module_log/moduleLog.hpp>
#include <log_throttle/logThrottle.hpp>

namespace invsync::endpoints
{

/// "kelto-manager-stationd:inventory-sync-server:endpoints".
const Log::LogFn& logTag();

using LogCall = void (*)(const Log::LogFn&, const char*, Log::SourceLocation, ...);

/// Counts one occurrence; when the throttle reports, logs the line with the
/// count and the window text first, then the further texts.
template <typename... Texts>
void throttledLine(portald::common::LogThrottle& throttle,
                   LogCall level,
                   const char* format,
                   Log::SourceLocation site,
                   const Texts&... texts)
{
    const auto report = throttle.record();
    if (!report.report || !Log::hasLogFunction())
    {
        return;
    }
    const std::string window = report.windowText();
    level(logTag(), format, site, static_cast<unsigned long long>(report.occurrences), window.c_str(), texts...);
}

/// Whether the locked connector exists and reports a healthy host; when not,
/// logs the throttled line of that case.
template <typename Connector>
bool usableConnector(const std::shared_ptr<Connector>& connector,
                     portald::common::LogThrottle& goneThrottle,
                     const char* goneLine,
                     portald::common::LogThrottle& noHostThrottle,
                     const char* noHostLine,
                     Log::SourceLocation site)
{
    if (!connector)
    {
        throttledLine(goneThrottle, Log::debug, goneLine, site);
        return false;
    }
    if (!connector->isAvailable())
    {
        throttledLine(noHostThrottle, Log::warning, noHostLine, site);
        return false;
    }
    return true;
}

} // namespace invsync::endpoints
