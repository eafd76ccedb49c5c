// The engine's log levels, for the log call and for the logger's settings.
#pragma once

namespace logging
{
// Same numbers as spdlog's levels.
enum class Level : int
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Off = 6
};
} // namespace logging
