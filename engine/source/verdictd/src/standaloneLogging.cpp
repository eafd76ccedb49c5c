// Starts the standalone logger and logs its file and rotation policy.
#include "standaloneLogging.hpp"

#include <base/logging.hpp>
#include <base/logging/control.hpp>
#include <base/logging/standaloneConfig.hpp>

namespace verdictd
{
void startStandaloneLogging(StackExecutor& exitHandlers)
{
    const auto config = logging::getStandaloneLogConfig();
    exitHandlers.add([] { logging::stop(); });
    logging::start(config);

    if (!config.rotationEnabled)
    {
        LOG_INFO("Logging initialized in standalone mode (rotation disabled).");
        LOG_INFO("Log file: {}", config.filePath);
        return;
    }
    constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;
    LOG_INFO("Logging initialized in standalone mode with rotation enabled");
    LOG_INFO("Log file: {}", config.filePath);
    LOG_INFO("Rotation policy: Daily at {}:{:02d} OR when file reaches {} MB",
             config.rotationHour,
             config.rotationMinute,
             config.maxFileSize / (1024 * 1024));
    LOG_INFO("Max files: {}, Max accumulated size: {:.2f} GB",
             config.maxFiles,
             static_cast<double>(config.maxAccumulatedSize) / kGigabyte);
}
} // namespace verdictd
