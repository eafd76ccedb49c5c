#pragma once
#include <atomic>
#include <memory>
#include <string>

#include <fastqueue/iqueue.hpp>
#include <streamlog/rotationConfig.hpp>
#include <streamlog/writerEvent.hpp>

#include "lostMessages.hpp"
#include "queueRoom.hpp"

namespace streamlog
{
class ChannelHandler;

// Keeps the queue and state word alive by itself, so it stays safe after its channel is gone.
class ChannelWriter final : public WriterEvent
{
public:
    ChannelWriter(std::shared_ptr<fastqueue::IQueue<std::string>> queue,
                  std::shared_ptr<std::atomic<ChannelState>> channelState,
                  std::weak_ptr<ChannelHandler> channel,
                  std::shared_ptr<QueueRoom> room,
                  std::shared_ptr<LostMessages> lost);
    ~ChannelWriter() override;

    bool operator()(std::string&& message) override;
    bool tryWrite(std::string&& message) override;

private:
    bool refused(const char* reason) const;

    std::shared_ptr<fastqueue::IQueue<std::string>> m_queue;
    std::shared_ptr<std::atomic<ChannelState>> m_channelState;
    std::weak_ptr<ChannelHandler> m_channel;
    std::shared_ptr<QueueRoom> m_room;
    std::shared_ptr<LostMessages> m_lost;
};
} // namespace streamlog
