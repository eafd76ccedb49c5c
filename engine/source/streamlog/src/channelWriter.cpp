#include "channelWriter.hpp"

#include <stdexcept>

#include <base/logging.hpp>

#include "channelHandler.hpp"

namespace streamlog
{
ChannelWriter::ChannelWriter(std::shared_ptr<fastqueue::IQueue<std::string>> queue,
                             std::shared_ptr<std::atomic<ChannelState>> channelState,
                             std::weak_ptr<ChannelHandler> channel)
    : m_queue(std::move(queue))
    , m_channelState(std::move(channelState))
    , m_channel(std::move(channel))
{
    if (!m_queue || !m_channelState)
    {
        throw std::invalid_argument("Queue and channelState must not be null");
    }
}

ChannelWriter::~ChannelWriter()
{
    if (auto channel = m_channel.lock())
    {
        try
        {
            channel->onWriterDestroyed();
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("[Stream logger] Failed to release writer: {}", e.what());
        }
    }
}

bool ChannelWriter::operator()(std::string&& message)
{
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        return false;
    }
    return m_queue->tryPush(std::move(message));
}
} // namespace streamlog
