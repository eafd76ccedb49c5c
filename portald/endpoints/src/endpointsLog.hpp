// Logger tags private to the endpoint sources.
#pragma once
// The logger tags of the endpoints.

#include <string>
#include <string_view>

#include <module_log/moduleLog.hpp>

namespace portald::endpoints
{

inline const Log::LogFn& endpointsLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:endpoints");
    return logger;
}

/// The endpoints' tag composed with a sub-component name, e.g. "cacerts".
inline Log::LogFn composedLogger(std::string_view name)
{
    return Log::LogFn(endpointsLogger().compose(name));
}

} // namespace portald::endpoints
