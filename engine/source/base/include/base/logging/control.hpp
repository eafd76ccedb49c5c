// Starting, stopping and tuning the standalone logger, for the engine's start-up and tests.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>

#include <base/logging/defaultLogger.hpp>
#include <base/logging/level.hpp>
#include <base/logging/standaloneConfig.hpp>

namespace logging
{
// Builds and registers the standalone logger "default".
void start(const LoggingConfig& config);
// Ends standalone logging; pending compression of rotated files is abandoned.
void stop();

Level getLevel();
void setLevel(Level level);

// Switches the process to standalone console logging unless already started.
void initStandaloneIfNeeded(Level level);

// debugCount 1 means debug, 2 or more trace; otherwise level.
void applyLevelStandalone(Level level, int32_t debugCount);
// Manager mode: stores the writer's debug level.
void applyLevelKelto(Level level, int32_t debugCount);

// Printf-style log callback for C interfaces: (level, tag, file, line, function, format, arguments).
using PrintfLogFunction = std::function<void(int, const char*, const char*, int, const char*, const char*, va_list)>;
PrintfLogFunction createStandaloneLogFunction();
} // namespace logging
