// The channel table: creates a channel's directory and handler on first use, destroys
// channels, counts writers and lost messages, and shuts down.
#include <streamlog/logManager.hpp>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include <base/logging.hpp>

#include "channelHandler.hpp"
#include "channelModes.hpp"
#include "configRules.hpp"

namespace streamlog
{
namespace fs = std::filesystem;

namespace
{
// Validates name and record and points the record at the channel's own directory.
void createChannelDirectory(const std::string& name, RotationConfig& config)
{
    // Both checks run before the name is joined to basePath and before anything is made on disk.
    validateChannelName(name);
    validateConfig(config);
    const auto directory = config.basePath / name;
    std::error_code ec;
    // The error_code overloads don't throw: an exists() that fails answers false, and the creation
    // below then meets the same problem and reports it.
    if (fs::exists(directory, ec) && !fs::is_directory(directory, ec))
    {
        throw std::runtime_error("Cannot create log channel '" + name
                                 + "' - path exists and is not a directory: " + directory.string());
    }
    if (const auto error = createChannelDirectories(directory))
    {
        throw std::runtime_error("Failed to create directories for log channel '" + name + "': " + error.message());
    }
    closeToOtherUsers(directory);
    // From here on basePath is the channel's own: "/logs" with channel "alerts" becomes
    // "/logs/alerts". Passing the same record in twice would nest the name twice, so the caller
    // hands in a copy.
    config.basePath = directory;
}
} // namespace

// Both flags and the lost count sit behind shared pointers because each handler receives them too:
// a change made here reaches a handler that outlives its place in the table.
LogManager::LogManager(std::shared_ptr<store::IStore> store,
                       const std::shared_ptr<scheduler::IScheduler>& scheduler,
                       portald::common::SystemClock clock)
    : m_scheduler(scheduler)
    , m_store(std::move(store))
    , m_running(std::make_shared<std::atomic<bool>>(true))
    , m_retryFailedWrites(std::make_shared<std::atomic<bool>>(true))
    , m_lost(std::make_shared<std::atomic<uint64_t>>(0))
    , m_clock(std::move(clock))
{
}

LogManager::~LogManager() = default;

// Looks under the shared lock first, so writers of existing channels don't hold each other up, and
// takes the exclusive lock just to create. `config` and `extension` count for the call that
// creates the channel; for a name already in the table they are ignored. The local shared_ptr
// keeps the handler alive once the lock is gone.
std::shared_ptr<WriterEvent>
LogManager::ensureAndGetWriter(const std::string& name, const RotationConfig& config, std::string_view extension)
{
    std::shared_ptr<ChannelHandler> channel;
    {
        std::shared_lock lock(m_channelsMutex);
        if (auto found = m_channels.find(name); found != m_channels.end())
        {
            channel = found->second;
        }
    }
    if (!channel)
    {
        std::unique_lock lock(m_channelsMutex);
        // Another thread may have created the channel between the two locks. Without this second
        // look two handlers would be made for one directory, and emplace would keep the first
        // while this caller wrote through the other.
        if (auto found = m_channels.find(name); found != m_channels.end())
        {
            channel = found->second;
        }
        else
        {
            auto channelConfig = config;
            // A throw here or in create() leaves the table as it was, since emplace comes last;
            // the next call for the name starts over.
            createChannelDirectory(name, channelConfig);
            channel = ChannelHandler::create(std::move(channelConfig),
                                             name,
                                             m_store,
                                             m_scheduler,
                                             m_running,
                                             extension,
                                             m_clock,
                                             m_lost,
                                             m_retryFailedWrites);
            m_channels.emplace(name, channel);
            LOG_DEBUG("[Stream logger] Log channel '{}' created on demand", name);
        }
    }
    return channel->createWriter();
}

// The exclusive lock spans the writer count and the erase, so no lookup in the table falls between
// them. Erasing drops the table's reference; the handler itself ends with its last shared_ptr.
void LogManager::destroyChannel(const std::string& name)
{
    std::unique_lock lock(m_channelsMutex);
    auto found = m_channels.find(name);
    if (found == m_channels.end())
    {
        throw std::runtime_error("Log channel '" + name + "' does not exist");
    }
    if (found->second->activeWriterCount() != 0)
    {
        throw std::runtime_error("Cannot destroy log channel '" + name + "' - it has active writers");
    }
    m_channels.erase(found);
    LOG_DEBUG("[Stream logger] Log channel '{}' destroyed successfully", name);
}

uint64_t LogManager::getActiveWriterCount(const std::string& name) const
{
    std::shared_lock lock(m_channelsMutex);
    auto found = m_channels.find(name);
    if (found == m_channels.end())
    {
        throw std::runtime_error("Log channel '" + name + "' does not exist");
    }
    return found->second->activeWriterCount();
}

void LogManager::requestShutdown()
{
    // The flag goes down before the table lets go of its handlers, so one that ends or works on
    // during the clear already finds it false.
    m_running->store(false);
    LOG_INFO("[Stream logger] Shutdown requested");
    std::unique_lock lock(m_channelsMutex);
    m_channels.clear();
}

// Takes no lock, so it can be called while another thread is inside requestShutdown() and holds
// the table.
void LogManager::stopRetryingWrites()
{
    m_retryFailedWrites->store(false);
}

uint64_t LogManager::lostMessages() const
{
    // Relaxed is enough for a plain count that orders no other data. The total belongs to the
    // manager, so destroying a channel doesn't lower it.
    return m_lost->load(std::memory_order_relaxed);
}
} // namespace streamlog
