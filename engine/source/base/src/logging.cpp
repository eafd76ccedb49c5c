// The log call's front end: level test, message write, format errors, and the lowest
// layer's log hook routed here.
#include <base/logging.hpp>

#include <spdlog/logger.h>

#include <log_hook/logHook.hpp>

#include <base/logging/defaultLogger.hpp>
#include <base/logging/managerLog.hpp>
#include <base/process.hpp>

#include "logging/levels.hpp"

namespace logging
{
namespace
{
// Takes log calls and hands each message to one of two writers: the registered spdlog logger in
// standalone mode, or writeManagerLog otherwise. The mode is asked for on each call, so shouldLog
// and logMessage keep no state here. logMessage does not test the level itself, so fromHook asks
// shouldLog first.
constexpr std::string_view kDefaultTag = "kelto-manager-verdictd";

void fromHook(log_hook::Level hookLevel, std::string_view text)
{
    // A hook value that matches no case keeps Error.
    Level level = Level::Error;
    switch (hookLevel)
    {
        case log_hook::Level::Debug: level = Level::Debug; break;
        case log_hook::Level::Info: level = Level::Info; break;
        case log_hook::Level::Warning: level = Level::Warning; break;
        case log_hook::Level::Error: level = Level::Error; break;
    }
    if (shouldLog(level))
    {
        logMessage(level, __FILE__, __LINE__, __func__, text);
    }
}
} // namespace

void routeLogHook()
{
    log_hook::install(fromHook);
}

bool shouldLog(Level level)
{
    if (base::process::isStandaloneMode())
    {
        const auto logger = getDefaultLogger();
        return toSpdlog(level) >= logger->level();
    }
    const int32_t debug = base::logging::getDebugLevel();
    // At debug level 0 only info to critical pass, 1 adds debug and 2 adds trace. writeManagerLog
    // applies the same limits to trace and debug.
    switch (level)
    {
        case Level::Trace: return debug >= 2;
        case Level::Debug: return debug >= 1;
        case Level::Info:
        case Level::Warning:
        case Level::Error:
        case Level::Critical: return true;
        default: return false;
    }
}

void logMessage(Level level,
                const char* file,
                int32_t line,
                const char* function,
                std::string_view message,
                const char* tag)
{
    if (base::process::isStandaloneMode())
    {
        const auto spdlogLevel = toSpdlog(level);
        // This overload takes ready text, so braces in the message are not read as format fields.
        getDefaultLogger()->log(spdlog::source_loc {file, line, function},
                                spdlogLevel,
                                spdlog::string_view_t(message.data(), message.size()));
        return;
    }
    const std::string_view usedTag = (tag == nullptr || *tag == '\0') ? kDefaultTag : std::string_view(tag);
    base::logging::writeManagerLog(static_cast<int32_t>(level), usedTag, file, line, function, message);
}

void logFormatError(Level level,
                    const char* file,
                    int32_t line,
                    const char* function,
                    std::string_view format,
                    const char* reason)
{
    // The failed format text goes in as an argument, so its own braces are printed as they stand
    // and are not parsed again.
    logMessage(level,
               file,
               line,
               function,
               fmt::format("Log message could not be formatted ({}); format text: '{}'", reason, format));
}
} // namespace logging
