// The table of stream log channels: made on first use, their rotation state kept
// in the store, compression run on the scheduler, and shutdown.
#pragma once
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include <kelto_clock/steadyClock.hpp>
#include <streamlog/iLogManager.hpp>

namespace scheduler
{
class IScheduler;
}
namespace store
{
class IStore;
}

namespace streamlog
{
class ChannelHandler;

// The engine's table of stream log channels.
class LogManager final : public ILogManager
{
public:
    // The store may be empty (no rotation state kept); the clock names files and times rotations.
    LogManager(std::shared_ptr<store::IStore> store,
               const std::shared_ptr<scheduler::IScheduler>& scheduler,
               portald::common::SystemClock clock = portald::common::systemNow);
    ~LogManager() override;

    std::shared_ptr<WriterEvent>
    ensureAndGetWriter(const std::string& name, const RotationConfig& config, std::string_view extension) override;

    // Refused while the channel has live writers.
    void destroyChannel(const std::string& name);
    uint64_t getActiveWriterCount(const std::string& name) const;
    // Stops running compressions and drops every channel, writing what they hold.
    void requestShutdown();
    // From now on a write that fails is not retried: its messages are counted as
    // lost, so that the queues drain at a stop even while the disk stays full.
    void stopRetryingWrites();
    // Messages handed to or accepted by any channel and not written.
    uint64_t lostMessages() const;

private:
    std::unordered_map<std::string, std::shared_ptr<ChannelHandler>> m_channels;
    mutable std::shared_mutex m_channelsMutex;
    std::weak_ptr<scheduler::IScheduler> m_scheduler;
    std::shared_ptr<store::IStore> m_store;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<std::atomic<bool>> m_retryFailedWrites;
    std::shared_ptr<std::atomic<uint64_t>> m_lost;
    portald::common::SystemClock m_clock;
};
} // namespace streamlog
