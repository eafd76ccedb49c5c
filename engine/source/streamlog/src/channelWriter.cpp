// A channel writer: queues messages, waiting for room or not, gathers lines per thread
// and hands them over in buffers, and counts what is refused.
#include "channelWriter.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <base/logging.hpp>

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
constexpr std::size_t ROOM_STEP = 16 * 1024;

LineBatch lineOf(std::string&& message)
{
    LineBatch batch;
    batch.text = std::move(message);
    batch.text.push_back('\n');
    batch.lines = 1;
    return batch;
}
} // namespace

// A line of its own: each worker writes its own for every event.
struct alignas(64) ChannelWriter::Gathered
{
    LineBatch batch;
    // The size of the last run handed over, to make room for the next at once.
    std::size_t lastSize {0};
    // The buffer reached its bound: it goes over before the next line.
    bool full {false};
    // Those that read lines of the buffer where they are, told when it goes over.
    std::vector<LineReader*> readers;
};

namespace
{
// The buffers this thread gathers lines in, one for each writer it appends to,
// kept from one hand-over to the next: a worker takes no lock for them at each
// run. A thread that ends hands its lines over and gives its buffers back. A
// writer that goes hands over by itself, and its entry here is then passed over.
struct Gathering
{
    struct Entry
    {
        std::weak_ptr<ChannelWriter> writer;
        uint64_t id;
        ChannelWriter::Gathered* gathered;
        // Where its lines are made: compared without a look into a gone writer's buffer.
        const std::string* buffer;
        // Lines were gathered since the last hand-over.
        bool touched;
    };
    std::vector<Entry> entries;
    bool handingOver {false};

    void handOver()
    {
        // By index, none dropped meanwhile: what a hand-over sets off may append to another writer.
        handingOver = true;
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            if (!entries[i].touched)
            {
                continue;
            }
            entries[i].touched = false;
            if (const auto writer = entries[i].writer.lock())
            {
                writer->handOver(*entries[i].gathered);
            }
        }
        handingOver = false;
    }

    // Before a new entry: those of writers gone are dropped.
    void dropGone()
    {
        if (!handingOver)
        {
            std::erase_if(entries, [](const Entry& entry) { return entry.writer.expired(); });
        }
    }

    ~Gathering()
    {
        for (auto& entry : entries)
        {
            if (const auto writer = entry.writer.lock())
            {
                writer->giveBack(*entry.gathered);
            }
        }
        // Empty for a hand-over asked by a thread-local destroyed after this one.
        entries.clear();
    }
};

thread_local Gathering t_gathering;

std::atomic<uint64_t> s_writers {0};
} // namespace

void handOverGatheredLines()
{
    t_gathering.handOver();
}

bool readWhenSealed(const std::string& buffer, LineReader& reader)
{
    for (const auto& entry : t_gathering.entries)
    {
        if (entry.touched && entry.buffer == &buffer)
        {
            auto& readers = entry.gathered->readers;
            if (std::find(readers.begin(), readers.end(), &reader) == readers.end())
            {
                readers.push_back(&reader);
            }
            return true;
        }
    }
    return false;
}

ChannelWriter::ChannelWriter(std::shared_ptr<fastqueue::IQueue<LineBatch>> queue,
                             std::shared_ptr<std::atomic<ChannelState>> channelState,
                             std::weak_ptr<WriterRelease> channel,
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
    , m_id(s_writers.fetch_add(1, std::memory_order_relaxed))
{
    if (!m_queue || !m_channelState || !m_room || !m_lost || !m_failing)
    {
        throw std::invalid_argument("Queue and channelState must not be null");
    }
}

ChannelWriter::~ChannelWriter()
{
    // No thread appends any more: what they hold is theirs no longer.
    for (const auto& gathered : m_buffers)
    {
        handOver(*gathered);
    }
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
    auto& gathered = gatheredHere();
    // A full buffer goes over before the next line rather than right after its
    // last one, which so stays in place until the thread appends again.
    if (gathered.full)
    {
        handOver(gathered);
    }
    if (gathered.batch.lines == 0)
    {
        // In a buffer the worker has written, where there is one: its memory is in use already.
        if (m_spares && gathered.batch.text.capacity() < HAND_OVER_BYTES)
        {
            m_spares->take(gathered.batch.text);
        }
        // Room for a run a quarter larger than the last: growing the buffer would copy
        // every line gathered so far once more. Rounded up, so that a spare from a run a
        // few lines shorter has it already: asked for a few bytes more, a string doubles
        // into fresh memory.
        const auto room = std::max(gathered.lastSize, bytes) + gathered.lastSize / 4;
        gathered.batch.text.reserve((room + ROOM_STEP - 1) / ROOM_STEP * ROOM_STEP);
    }
    add(gathered.batch);
    gathered.full = gathered.batch.text.size() >= HAND_OVER_BYTES || gathered.batch.lines >= HAND_OVER_LINES;
}

ChannelWriter::Gathered& ChannelWriter::gatheredHere()
{
    for (auto& entry : t_gathering.entries)
    {
        // By the id: the writer's count of owners is on a line the other workers write
        // at each hand-over.
        if (entry.id == m_id)
        {
            entry.touched = true;
            return *entry.gathered;
        }
    }
    Gathered* gathered = nullptr;
    {
        std::lock_guard lock(m_buffersMutex);
        if (!m_free.empty())
        {
            gathered = m_free.back();
            m_free.pop_back();
        }
        else
        {
            gathered = m_buffers.emplace_back(std::make_unique<Gathered>()).get();
        }
    }
    t_gathering.dropGone();
    t_gathering.entries.push_back({weak_from_this(), m_id, gathered, &gathered->batch.text, true});
    return *gathered;
}

void ChannelWriter::giveBack(Gathered& gathered)
{
    handOver(gathered);
    std::lock_guard lock(m_buffersMutex);
    m_free.push_back(&gathered);
}

void ChannelWriter::handOver(Gathered& gathered)
{
    if (gathered.batch.lines == 0)
    {
        return;
    }
    if (!gathered.readers.empty())
    {
        share(gathered);
    }
    auto batch = std::move(gathered.batch);
    gathered.batch = LineBatch {};
    gathered.lastSize = batch.text.size();
    gathered.full = false;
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

void ChannelWriter::share(Gathered& gathered)
{
    // The buffer grows no more: its readers take their holds, then the channel writes it.
    auto* lines = new SharedLines(m_spares);
    gathered.batch.text.share(*lines);
    for (auto* reader : gathered.readers)
    {
        reader->sealed(gathered.batch.text, *lines);
    }
    gathered.readers.clear();
}

bool ChannelWriter::refused(uint64_t lines, const char* reason) const
{
    m_lost->add(lines, reason);
    return false;
}
} // namespace streamlog
