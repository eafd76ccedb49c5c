// communicationLogger, for the module's facade, routes and admin server.
#pragma once
// The logger tag the module's top level (facade, routes, admin server) logs under.

#include <module_log/moduleLog.hpp>

namespace portald
{

inline const Log::LogFn& communicationLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:communication");
    return logger;
}

} // namespace portald
