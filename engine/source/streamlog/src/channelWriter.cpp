#include "channelWriter.hpp"

#include <stdexcept>

#include <base/logging.hpp>

#include "channelHandler.hpp"

namespace streamlog
{
namespace
{
constexpr const char* NOT_TAKING = "the channel is not taking messages";
constexpr const char* FULL = "the channel's queue is full";
} // namespace

ChannelWriter::ChannelWriter(std::shared_ptr<fastqueue::IQueue<std::string>> queue,
                             std::shared_ptr<std::atomic<ChannelState>> channelState,
                             std::weak_ptr<ChannelHandler> channel,
                             std::shared_ptr<QueueRoom> room,
                             std::shared_ptr<LostMessages> lost)
    : m_queue(std::move(queue))
    , m_channelState(std::move(channelState))
    , m_channel(std::move(channel))
    , m_room(std::move(room))
    , m_lost(std::move(lost))
{
    if (!m_queue || !m_channelState || !m_room || !m_lost)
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
        return refused(NOT_TAKING);
    }
    if (m_queue->tryPush(std::move(message)) || m_room->push(*m_queue, message, *m_channelState))
    {
        return true;
    }
    return refused(NOT_TAKING);
}

bool ChannelWriter::tryWrite(std::string&& message)
{
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        return refused(NOT_TAKING);
    }
    return m_queue->tryPush(std::move(message)) || refused(FULL);
}

bool ChannelWriter::refused(const char* reason) const
{
    m_lost->add(1, reason);
    return false;
}
} // namespace streamlog
