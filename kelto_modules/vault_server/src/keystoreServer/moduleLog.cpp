// The vault server's log destination, installed once, and its log calls.
#include "moduleLog.hpp"

#include <mutex>
#include <string>

namespace vault
{
namespace
{
// A function-local static is built on first use, so logging works even from another file's static
// initialisation.
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold logMutex while they use the returned reference.
ModuleLogFunction& installed()
{
    static ModuleLogFunction function;
    return function;
}
} // namespace

void installModuleLogFunction(ModuleLogFunction function)
{
    std::lock_guard lock(logMutex());
    if (!installed())
    {
        installed() = std::move(function);
    }
}

ModuleLogFunction moduleLogFunction()
{
    std::lock_guard lock(logMutex());
    return installed();
}

const char* moduleLogTag()
{
    static const std::string tag = "kelto-manager-stationd:keystore-server";
    return tag.c_str();
}

void moduleLog(int level, const char* file, int line, const char* function, const char* format, ...)
{
    // Works on a copy, so the lock is already released when the log function runs and a slow or
    // re-entrant one cannot block on it.
    const auto log = moduleLogFunction();
    if (!log)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    log(level, moduleLogTag(), file, line, function, format, args);
    va_end(args);
}
} // namespace vault
