#include <base/logging.hpp>

#include <cstdio>

// Interim writer until the standalone and manager modes are wired: everything
// at info and above goes to stderr.
namespace logging
{
bool shouldLog(Level level)
{
    return level >= Level::Info && level < Level::Off;
}

void logMessage(Level, const char*, int32_t, const char*, std::string_view message, const char*)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void logFormatError(Level level, const char* file, int32_t line, const char* function, std::string_view format)
{
    logMessage(level, file, line, function, fmt::format("Message could not be formatted: '{}'", format));
}
} // namespace logging
