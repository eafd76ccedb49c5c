// The log hook's slot and its default, a line on standard error.
#include <log_hook/logHook.hpp>

#include <atomic>
#include <cstdio>
#include <string>

namespace log_hook
{
namespace
{
std::atomic<Function>& slot()
{
    static std::atomic<Function> function {nullptr};
    return function;
}

std::string_view levelName(Level level)
{
    switch (level)
    {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

void toStandardError(Level level, std::string_view text)
{
    // One write per line, so lines of several threads do not interleave.
    std::string line;
    line.reserve(text.size() + 10);
    line.append(levelName(level)).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}
} // namespace

void install(Function function)
{
    slot().store(function, std::memory_order_release);
}

void write(Level level, std::string_view text)
{
    const auto function = slot().load(std::memory_order_acquire);
    (function != nullptr ? function : toStandardError)(level, text);
}
} // namespace log_hook
