#ifndef PORTALD_MODULE_MODULE_LOG_HPP
#define PORTALD_MODULE_MODULE_LOG_HPP

#include <module_log/moduleLog.hpp>

namespace portald
{

inline const Log::LogFn& communicationLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:communication");
    return logger;
}

} // namespace portald

#endif // PORTALD_MODULE_MODULE_LOG_HPP
