// Logger tags private to the downstream sources.
#pragma once
// The logger tags of the downstream client and of the forwarder.

#include <module_log/moduleLog.hpp>

namespace portald::downstream
{

inline const Log::LogFn& clientLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:downstream");
    return logger;
}

inline const Log::LogFn& forwarderLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:forwarder");
    return logger;
}

} // namespace portald::downstream
