// The module log of moduleLog.cpp: module libraries log through the host's callback
// with a logger tag and the call site.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace Log
{

/// The host's callback: level, tag, file, line, function, format, arguments.
/// Levels: 0 debug, 1 info, 2 warning, 3 error, 4 critical (host exits), 5 verbose debug.
using LogFunction = std::function<void(int, const char*, const char*, int, const char*, const char*, va_list)>;

/// Logger identity: the tag the host prints with each line.
class LogFn
{
public:
    LogFn(std::string tag)
        : m_tag(std::move(tag))
    {
    }

    const std::string& tag() const { return m_tag; }

    /// Tag of a sub-component: own tag up to its first "(", then "(name)";
    /// the name alone when nothing precedes the "(".
    std::string compose(std::string_view name) const;

private:
    std::string m_tag;
};

/// The call site handed on to the host's callback with each line (KELTO_LOG_SITE).
struct SourceLocation
{
    const char* file;     // __FILE__ of the call, static text
    int line;             // __LINE__ of the call
    const char* function; // __func__ of the call, static text
};

/// Installs the host's callback; called by the module's start before its threads exist.
void assignLogFunction(LogFunction function);

/// Whether a callback is installed; callers test it before building costly arguments.
bool hasLogFunction();

/// Points the lowest layer's log hook at the host's callback, under this logger's tag.
void routeLogHook(const LogFn& logger);

void debug(const LogFn& logger, const char* format, SourceLocation location, ...)
    __attribute__((format(printf, 2, 4)));
void info(const LogFn& logger, const char* format, SourceLocation location, ...)
    __attribute__((format(printf, 2, 4)));
void warning(const LogFn& logger, const char* format, SourceLocation location, ...)
    __attribute__((format(printf, 2, 4)));
void error(const LogFn& logger, const char* format, SourceLocation location, ...)
    __attribute__((format(printf, 2, 4)));
void debugVerbose(const LogFn& logger, const char* format, SourceLocation location, ...)
    __attribute__((format(printf, 2, 4)));

} // namespace Log

/// The call site of the line that uses it.
#define KELTO_LOG_SITE (::Log::SourceLocation {__FILE__, __LINE__, __func__})
