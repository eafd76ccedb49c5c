// A channel writer: queues messages, waiting for room or not, gathers lines per thread
// and hands them over in buffers, and counts what is refused.
#include "channelWriter.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <base/logging.hpp>

#include "channelHandler.hpp"

namespace streamlog
{
namespace
{
constexpr const char* NOT_TAKING = "the channel is not taking messages";
constexpr const char* FULL = "the channel's queue is full";
constexpr const char* FULL_FAILING = "the channel's queue is full and its file cannot be written";
// A buffer goes to the channel at the latest when it holds this much: the
// channel's worker writes whole buffers, and a writer's memory stays small.
constexpr std::size_t HAND_OVER_BYTES = 64 * 1024;
constexpr uint64_t HAND_OVER_LINES = 256;

LineBatch lineOf(std::string&& message)
{
    LineBatch batch;
    batch.text = std::move(message);
    batch.text.push_back('\n');
    batch.lines = 1;
    return batch;
}

// The writers that gathered lines on this thread since its last hand-over; a
// thread that ends hands over what they hold. A writer that goes meanwhile
// hands over by itself.
struct Gathering
{
    std::vector<std::weak_ptr<ChannelWriter>> writers;

    void handOver()
    {
        auto taken = std::move(writers);
        writers.clear();
        for (const auto& weak : taken)
        {
            if (const auto writer = weak.lock())
            {
                writer->handOver();
            }
        }
        taken.clear();
        if (writers.empty())
        {
            // Keeps the capacity for the next run.
            writers.swap(taken);
        }
    }

    ~Gathering() { handOver(); }
};

thread_local Gathering t_gathering;
} // namespace

void handOverGatheredLines()
{
    if (!t_gathering.writers.empty())
    {
        t_gathering.handOver();
    }
}

ChannelWriter::ChannelWriter(std::shared_ptr<fastqueue::IQueue<LineBatch>> queue,
                             std::shared_ptr<std::atomic<ChannelState>> channelState,
                             std::weak_ptr<ChannelHandler> channel,
                             std::shared_ptr<QueueRoom> room,
                             std::shared_ptr<LostMessages> lost,
                             std::shared_ptr<const std::atomic<bool>> failing,
                             std::shared_ptr<SpareTexts> spares)
    : m_queue(std::move(queue))
    , m_channelState(std::move(channelState))
    , m_channel(std::move(channel))
    , m_room(std::move(room))
    , m_lost(std::move(lost))
    , m_failing(std::move(failing))
    , m_spares(std::move(spares))
{
    if (!m_queue || !m_channelState || !m_room || !m_lost || !m_failing)
    {
        throw std::invalid_argument("Queue and channelState must not be null");
    }
}

ChannelWriter::~ChannelWriter()
{
    handOver();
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
        return refused(1, NOT_TAKING);
    }
    if (message.empty())
    {
        return true;
    }
    auto batch = lineOf(std::move(message));
    if (m_room->tryPush(*m_queue, batch) || m_room->push(*m_queue, batch, *m_channelState))
    {
        return true;
    }
    return refused(1, NOT_TAKING);
}

bool ChannelWriter::tryWrite(std::string&& message)
{
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        return refused(1, NOT_TAKING);
    }
    if (message.empty())
    {
        return true;
    }
    auto batch = lineOf(std::move(message));
    return m_room->tryPush(*m_queue, batch) || refused(1, FULL);
}

bool ChannelWriter::append(std::string_view line)
{
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        return refused(1, NOT_TAKING);
    }
    if (line.empty())
    {
        return true;
    }
    gather(line.size() + 1, [line](LineBatch& batch) { batch.add(line); });
    return true;
}

bool ChannelWriter::appendWritten(const std::function<void(std::string&)>& write)
{
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        return refused(1, NOT_TAKING);
    }
    gather(0, [&write](LineBatch& batch) { batch.addWritten(write); });
    return true;
}

template<typename Add>
void ChannelWriter::gather(std::size_t bytes, const Add& add)
{
    // A full buffer goes over before the next line rather than right after its
    // last one, which so stays in place until the thread appends again.
    if (m_full.load(std::memory_order_relaxed))
    {
        handOver();
    }
    bool first = false;
    {
        std::lock_guard lock(m_gatheredMutex);
        first = m_gathered.lines == 0;
        if (first)
        {
            // In a buffer the worker has written, where there is one: its memory is in use already.
            if (m_spares && m_gathered.text.capacity() < HAND_OVER_BYTES)
            {
                m_spares->take(m_gathered.text);
            }
            // Room for a run a quarter larger than the last: growing the buffer would copy
            // every line gathered so far once more.
            m_gathered.text.reserve(std::max(m_lastSize, bytes) + m_lastSize / 4);
        }
        add(m_gathered);
        m_full.store(m_gathered.text.size() >= HAND_OVER_BYTES || m_gathered.lines >= HAND_OVER_LINES,
                     std::memory_order_relaxed);
    }
    if (first)
    {
        t_gathering.writers.push_back(weak_from_this());
    }
}

void ChannelWriter::handOver()
{
    LineBatch batch;
    {
        std::lock_guard lock(m_gatheredMutex);
        if (m_gathered.lines == 0)
        {
            return;
        }
        batch = std::move(m_gathered);
        m_gathered = LineBatch {};
        m_lastSize = batch.text.size();
        m_full.store(false, std::memory_order_relaxed);
    }
    const auto lines = batch.lines;
    if (m_channelState->load(std::memory_order_acquire) != ChannelState::Active)
    {
        refused(lines, NOT_TAKING);
        return;
    }
    if (m_room->tryPush(*m_queue, batch))
    {
        return;
    }
    // A slow disk holds its writers back; a failing one holds nobody: what its
    // queue cannot take is dropped, so that the other outputs go on.
    if (!m_failing->load(std::memory_order_acquire)
        && m_room->push(*m_queue, batch, *m_channelState, m_failing.get()))
    {
        return;
    }
    refused(lines, m_failing->load(std::memory_order_acquire) ? FULL_FAILING : NOT_TAKING);
}

bool ChannelWriter::refused(uint64_t lines, const char* reason) const
{
    m_lost->add(lines, reason);
    return false;
}
} // namespace streamlog
