// Schedules the compression of a file a channel left, and compresses it to ".gz"
// while retention leaves it alone.
#include <system_error>

#include <base/logging.hpp>
#include <base/logging/compress.hpp>

#include "channelHandler.hpp"

namespace streamlog
{
namespace fs = std::filesystem;

// Takes a closed log file from scheduling to its archive. Both the file and its ".gz" name are
// registered as in flight, then a task is queued that compresses the file, deletes the original,
// releases both names and applies retention. The task works on captured copies and shared state,
// so only the scheduling half needs the channel object. Failures are logged and not passed on to
// the caller.
void ChannelHandler::scheduleCompression(const fs::path& file, bool fromStore)
{
    auto scheduler = m_scheduler.lock();
    if (!scheduler)
    {
        LOG_WARNING("[Stream logger] Scheduler is no longer available; cannot schedule compression for channel '{}'",
                    m_channelName);
        return;
    }
    const auto archive = file.string() + ".gz";
    // Both names go in before the task exists: added later, they could arrive after a quick job
    // had already removed them, and would then stay registered.
    m_inFlight->add(file.string());
    m_inFlight->add(archive);
    try
    {
        scheduler->scheduleTask("CompressLog-" + m_channelName + "-" + file.filename().string(),
                                createCompressionTaskConfig(file));
        if (fromStore)
        {
            LOG_DEBUG("[Stream logger] Scheduled compression for previous log file from store: {}", file.string());
        }
        else
        {
            LOG_DEBUG("[Stream logger] Scheduled compression for rotated log file: {}", file.string());
        }
    }
    catch (...)
    {
        // No task will run to release the names, so it is done here; left in, they would keep
        // retention off this file for good.
        m_inFlight->remove(file.string());
        m_inFlight->remove(archive);
        LOG_WARNING("[Stream logger] Failed to schedule compression for '{}'; unregistered in-flight entries",
                    file.string());
    }
}

// The job holds copies and shared pointers only, so it may outlive the channel.
scheduler::TaskConfig ChannelHandler::createCompressionTaskConfig(const fs::path& file) const
{
    scheduler::TaskConfig config;
    config.interval = 0;
    config.runImmediately = false;
    config.cpuPriority = 0;
    config.taskFunction = [file,
                           archive = file.string() + ".gz",
                           level = static_cast<int>(m_compressionLevel),
                           scope = retentionScope(),
                           retentionMutex = m_retentionMutex,
                           running = m_running]()
    {
        compressLogFile(file, level, running);
        // Reached after a failed compression too, since compressLogFile catches standard
        // exceptions. The names are released before the retention pass below, so that it can
        // consider this file and its archive.
        scope.inFlight->remove(file.string());
        scope.inFlight->remove(archive);
        // With both limits at zero there is nothing to enforce, and the lock is not taken.
        if (scope.maxFiles != 0 || scope.maxAccumulatedSize != 0)
        {
            std::lock_guard lock(*retentionMutex);
            streamlog::deleteOldFiles(scope);
        }
    };
    return config;
}

void ChannelHandler::compressLogFile(const fs::path& file, int level, const std::shared_ptr<std::atomic<bool>>& running)
{
    static const std::atomic<bool> alwaysRunning {true};
    LOG_INFO("[Stream logger] Compressing log file '{}'", file.string());
    try
    {
        logging::compressFile(file, file.string() + ".gz", level, running ? *running : alwaysRunning);
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[Stream logger] Failed to compress log file '{}': {}", file.string(), e.what());
        return;
    }
    std::error_code ec;
    // remove returns false without an error code when the file was already gone, hence the fixed
    // text in the warning.
    if (!fs::remove(file, ec) || ec)
    {
        LOG_WARNING("[Stream logger] Failed to remove original log file '{}' after compression: {}",
                    file.string(),
                    ec ? ec.message() : std::string("No such file or directory"));
        return;
    }
    LOG_INFO("[Stream logger] Successfully compressed log file '{}'", file.string());
}
} // namespace streamlog
