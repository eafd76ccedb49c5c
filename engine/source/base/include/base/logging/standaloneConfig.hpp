// Standalone logging settings from the KELTO_STANDALONE_LOG_* variables, and level names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <base/logging/level.hpp>

namespace logging
{
// Settings of standalone logging.
struct LoggingConfig
{
    std::string filePath;
    Level level {Level::Info};
    int32_t dispatchThreads {0};
    int32_t queueSize {8192};
    bool truncate {false};
    bool rotationEnabled {true};
    uint64_t maxFileSize {134217728};
    int32_t rotationHour {0};
    int32_t rotationMinute {0};
    uint16_t maxFiles {7};
    uint64_t maxAccumulatedSize {2147483648ULL};
    bool compressionEnabled {true};
    int32_t compressionLevel {5};
};

// "trace" ... "off", exact case; anything else throws std::invalid_argument
// "Invalid log level: '{}'".
Level levelFromName(std::string_view name);

// Read once from the KELTO_STANDALONE_LOG_* variables; throws
// std::invalid_argument on an unknown level word (and then reads again next time).
LoggingConfig getStandaloneLogConfig();
} // namespace logging
