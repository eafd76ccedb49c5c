// The vault server's log function, installed once by the host's start.
#pragma once

#include <cstdarg>
#include <functional>

namespace vault
{
enum LogLevel
{
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_ERROR = 3
};

using ModuleLogFunction = std::function<void(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args)>;

// Installs the module's log destination once; later calls keep the first. Messages are dropped until then.
void installModuleLogFunction(ModuleLogFunction function);

// Hands a copy of the installed function out (empty when none is installed).
ModuleLogFunction moduleLogFunction();

const char* moduleLogTag();

void moduleLog(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
} // namespace vault

#define VAULT_LOG(level, function, ...) ::vault::moduleLog(level, __FILE__, __LINE__, function, __VA_ARGS__)
