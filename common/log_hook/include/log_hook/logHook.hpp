// log_hook, the log the lowest layers write through, pointed by the program at its own.
#pragma once
#include <string_view>

// Code in the lowest layers cannot know which logger the program runs; it
// writes through this hook, which the program points at its own log.
namespace log_hook
{
enum class Level : int
{
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3
};

using Function = void (*)(Level level, std::string_view text);

// Null goes back to standard error. Safe to call while other threads write.
void install(Function function);

void write(Level level, std::string_view text);
} // namespace log_hook
