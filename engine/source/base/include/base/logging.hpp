// The engine's log call: levels, the LOG_* sites and the formatting that never throws.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <base/logging/level.hpp>

namespace logging
{
// Whether a message of this level is to be written in the current mode.
bool shouldLog(Level level);

// Writes one final message; tag null or empty means "kelto-manager-verdictd"
// (the tag is used in manager mode only).
void logMessage(Level level,
                const char* file,
                int32_t line,
                const char* function,
                std::string_view message,
                const char* tag = nullptr);

// Points the lowest layer's log hook at this log, in either mode.
void routeLogHook();

// Logs, in place of a message, that it could not be formatted and its format text.
void logFormatError(Level level,
                    const char* file,
                    int32_t line,
                    const char* function,
                    std::string_view format,
                    const char* reason);

// The log call of every site: tests the level first, formats only when it
// passes. A format text that does not fit its arguments never throws out of here.
template<typename... Args>
void logFormatted(Level level, const char* file, int32_t line, const char* function, std::string_view format,
                  Args&&... args)
{
    if (!shouldLog(level))
    {
        return;
    }
    if constexpr (sizeof...(Args) == 0)
    {
        logMessage(level, file, line, function, format);
    }
    else
    {
        std::string text;
        try
        {
            text = fmt::vformat(fmt::string_view(format.data(), format.size()), fmt::make_format_args(args...));
        }
        catch (const fmt::format_error& e)
        {
            logFormatError(level, file, line, function, format, e.what());
            return;
        }
        logMessage(level, file, line, function, text);
    }
}
} // namespace logging

#define KELTO_LOG(level, ...) ::logging::logFormatted(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOG_TRACE(...) KELTO_LOG(::logging::Level::Trace, __VA_ARGS__)
#define LOG_DEBUG(...) KELTO_LOG(::logging::Level::Debug, __VA_ARGS__)
#define LOG_INFO(...) KELTO_LOG(::logging::Level::Info, __VA_ARGS__)
#define LOG_WARNING(...) KELTO_LOG(::logging::Level::Warning, __VA_ARGS__)
#define LOG_ERROR(...) KELTO_LOG(::logging::Level::Error, __VA_ARGS__)
#define LOG_CRITICAL(...) KELTO_LOG(::logging::Level::Critical, __VA_ARGS__)
