// Level names and the standalone log settings read from the environment once.
#include <base/logging/standaloneConfig.hpp>

#include <mutex>
#include <optional>
#include <stdexcept>

#include <base/process.hpp>

#include "levels.hpp"
#include "standaloneConfigReader.hpp"

namespace logging
{
// Builds the standalone logging settings from environment variables and keeps the first successful
// result for the whole process. getStandaloneLogConfig calls the uncached reader under a lock, and
// the reader turns the level text into a Level by its position in kLevelNames, so that table must
// follow the enum's order. An unknown level name throws.
Level levelFromName(std::string_view name)
{
    for (size_t i = 0; i < kLevelNames.size(); ++i)
    {
        if (kLevelNames[i] == name)
        {
            return static_cast<Level>(i);
        }
    }
    throw std::invalid_argument(fmt::format("Invalid log level: '{}'", name));
}

LoggingConfig readStandaloneLogConfig()
{
    using namespace base::process;
    // A default-constructed config supplies the fallbacks, so they stay defined in one place.
    const LoggingConfig defaults;
    LoggingConfig config;
    config.filePath = getEnvString("KELTO_STANDALONE_LOG_FILE_PATH", "");
    config.level = levelFromName(getEnvString("KELTO_STANDALONE_LOG_LEVEL", "info"));
    config.rotationEnabled = getEnvBool("KELTO_STANDALONE_LOG_ROTATION_ENABLED", defaults.rotationEnabled);
    config.maxFileSize = getEnvUnsigned("KELTO_STANDALONE_LOG_MAX_FILE_SIZE", defaults.maxFileSize);
    config.rotationHour = getEnvInt("KELTO_STANDALONE_LOG_ROTATION_HOUR", defaults.rotationHour);
    config.rotationMinute = getEnvInt("KELTO_STANDALONE_LOG_ROTATION_MINUTE", defaults.rotationMinute);
    // The bounds passed match uint16_t; unbounded, 65537 would narrow to 1.
    config.maxFiles =
        static_cast<uint16_t>(getEnvInt("KELTO_STANDALONE_LOG_MAX_FILES", defaults.maxFiles, 0, UINT16_MAX));
    config.maxAccumulatedSize =
        getEnvUnsigned("KELTO_STANDALONE_LOG_MAX_ACCUMULATED_SIZE", defaults.maxAccumulatedSize);
    config.compressionEnabled = getEnvBool("KELTO_STANDALONE_LOG_COMPRESSION_ENABLED", defaults.compressionEnabled);
    config.compressionLevel = getEnvInt("KELTO_STANDALONE_LOG_COMPRESSION_LEVEL", defaults.compressionLevel);
    return config;
}

LoggingConfig getStandaloneLogConfig()
{
    static std::mutex mutex;
    static std::optional<LoggingConfig> cached;
    std::lock_guard lock(mutex);
    // If the read throws, cached stays empty and the next call reads again.
    if (!cached)
    {
        cached = readStandaloneLogConfig();
    }
    return *cached;
}
} // namespace logging
