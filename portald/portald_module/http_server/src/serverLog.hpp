#pragma once

#include <module_log/moduleLog.hpp>

namespace portald::http
{

// Tag of every line of the HTTPS server.
inline const Log::LogFn& serverLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:http-server");
    return logger;
}

} // namespace portald::http
