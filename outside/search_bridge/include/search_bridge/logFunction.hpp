// The indexer client's log levels, log function and tagged logger.
#pragma once
#include <cstdarg>
#include <functional>
#include <string>
#include <utility>

namespace search_bridge
{
// Levels passed to the log function.
enum LogLevel : int
{
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
    Critical = 4,
    Trace = 5
};

// (level, tag, file, line, function, printf format, arguments)
using LogFunction = std::function<void(int, const char*, const char*, int, const char*, const char*, va_list)>;

// The tag put on every line and the function that writes it.
using Logger = std::pair<std::string, LogFunction>;
} // namespace search_bridge
