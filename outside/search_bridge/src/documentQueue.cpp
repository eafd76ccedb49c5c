// DocumentQueue: documents pushed within a byte budget and taken by the bulk thread.
#include "documentQueue.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include <search_bridge/indexerConnectorException.hpp>

#include "jsonText.hpp"

namespace search_bridge
{
namespace
{
constexpr std::size_t kDequeueChunk = 4096;

// The parts side by side in one allocation.
std::unique_ptr<char[]> joined(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (const auto part : parts)
    {
        size += part.size();
    }
    auto text = std::make_unique_for_overwrite<char[]>(size);
    char* at = text.get();
    for (const auto part : parts)
    {
        // An empty view may point nowhere.
        if (!part.empty())
        {
            std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
    }
    return text;
}
} // namespace

QueuedDocument::QueuedDocument(std::string_view index, std::string_view id, std::string_view data, BulkAction action)
    : m_text(joined({index, id, data}))
    , m_data(m_text.get() + index.size() + id.size())
    , m_bytes(index.size() + id.size() + data.size())
    , m_dataSize(static_cast<uint32_t>(data.size()))
    , m_indexSize(static_cast<uint32_t>(index.size()))
    , m_idSize(static_cast<uint32_t>(id.size()))
    , m_action(action)
    // The name and the id lie side by side: looked at in one pass.
    , m_plainAction(isPlainJsonText({m_text.get(), index.size() + id.size()}))
{
}

QueuedDocument::QueuedDocument(
    std::string_view index, std::string_view id, std::string_view data, TextKeeper keeper, uint64_t bytes)
    : m_text(joined({index, id}))
    , m_data(data.data())
    , m_keeper(keeper)
    , m_bytes(bytes)
    , m_dataSize(static_cast<uint32_t>(data.size()))
    , m_indexSize(static_cast<uint32_t>(index.size()))
    , m_idSize(static_cast<uint32_t>(id.size()))
    , m_action(BulkAction::Create)
    , m_plainAction(isPlainJsonText({m_text.get(), index.size() + id.size()}))
{
}

DocumentQueue::DocumentQueue(uint64_t maxBytes)
    : m_room(std::make_shared<DocumentRoom>(maxBytes))
{
}

void DocumentQueue::push(QueuedDocument&& document)
{
    // A refused document stays here: it is tried again once there may be room.
    while (!tryPush(std::move(document)))
    {
        if (!m_room->awaitRoomFor(document.bytes()))
        {
            throw IndexerConnectorException("Indexer queue is full (" + std::to_string(bytes()) + " of "
                                            + std::to_string(m_room->maxBytes()) + " bytes used), document refused");
        }
    }
}

bool DocumentQueue::tryPush(QueuedDocument&& document)
{
    if (m_closed.load(std::memory_order_relaxed))
    {
        throw IndexerConnectorException("Indexer connector is stopping, document refused");
    }
    const uint64_t size = document.bytes();
    const auto room = m_room->take(size);
    if (room == DocumentRoom::Taken::Refused)
    {
        return false;
    }
    if (!m_queue.enqueue(std::move(document)))
    {
        m_room->giveBack(size);
        throw IndexerConnectorException("Indexer queue could not take the document");
    }
    auto& slot = m_unpublished[DocumentRoom::slotIndex()];
    slot.bytes.fetch_add(size, std::memory_order_relaxed);
    if (room == DocumentRoom::Taken::NewBlock)
    {
        publish(slot);
    }
    // Either the bulk thread, going to sleep, sees this document, or this sees it sleeping.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_sleeping.load(std::memory_order_relaxed))
    {
        wake();
    }
    return true;
}

void DocumentQueue::publish(Unpublished& slot)
{
    const uint64_t bytes = slot.bytes.exchange(0, std::memory_order_relaxed);
    if (m_published.fetch_add(bytes) + bytes >= m_wakeAt.load())
    {
        wake();
    }
}

void DocumentQueue::wake()
{
    // Taking the lock orders this wake after the waiter's last look at the counters.
    {
        std::lock_guard lock(m_waitMutex);
    }
    m_changed.notify_one();
}

bool DocumentQueue::waitForDocuments()
{
    if (pendingLeft() > 0)
    {
        return true;
    }
    std::unique_lock lock(m_waitMutex);
    m_sleeping.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_changed.wait(lock, [this] { return m_closed.load() || queueHoldsDocuments(); });
    m_sleeping.store(false, std::memory_order_relaxed);
    return queueHoldsDocuments();
}

bool DocumentQueue::waitForMore(Clock::time_point deadline, uint64_t wantedBytes)
{
    if (pendingLeft() > 0)
    {
        return true;
    }
    std::unique_lock lock(m_waitMutex);
    m_wakeAt.store(m_dequeued.load(std::memory_order_relaxed) + wantedBytes);
    m_changed.wait_until(lock,
                         deadline,
                         [&] { return m_closed.load() || publishedLeft() >= static_cast<int64_t>(wantedBytes); });
    m_wakeAt.store(UINT64_MAX);
    return queueHoldsDocuments();
}

bool DocumentQueue::waitClosed(Clock::duration delay)
{
    std::unique_lock lock(m_waitMutex);
    return m_changed.wait_for(lock, delay, [this] { return m_closed.load(); });
}

void DocumentQueue::countDequeued(uint64_t bytes)
{
    m_dequeued.store(m_dequeued.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

std::size_t DocumentQueue::chunkFor(uint64_t room) const
{
    // Documents down to half the size of the last one fill the room; smaller ones take another
    // round. Before any size is known, one document tells it.
    const uint64_t fitting = m_lastSize == 0 ? 1 : room / std::max<uint64_t>(1, m_lastSize / 2) + 1;
    return static_cast<std::size_t>(std::min<uint64_t>(fitting, kDequeueChunk));
}

bool DocumentQueue::take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes)
{
    // What an earlier take dequeued and left over goes first.
    while (pendingLeft() > 0)
    {
        const uint64_t size = m_taken[m_next].bytes();
        if (!batch.empty() && batchBytes + size > maxBatchBytes)
        {
            return true;
        }
        batch.push_back(std::move(m_taken[m_next++]));
        batchBytes += size;
        if (batchBytes >= maxBatchBytes)
        {
            return true;
        }
    }
    m_taken.clear();
    m_next = 0;
    // Dequeued straight into the batch; only the documents past its limit move again, into the pending ones.
    for (;;)
    {
        const std::size_t first = batch.size();
        m_queue.try_dequeue_bulk(std::back_inserter(batch), chunkFor(maxBatchBytes - std::min(batchBytes, maxBatchBytes)));
        if (batch.size() == first)
        {
            return false;
        }
        uint64_t dequeued = 0;
        std::size_t end = first;
        bool full = false;
        for (std::size_t i = first; i < batch.size(); ++i)
        {
            const uint64_t size = batch[i].bytes();
            dequeued += size;
            m_lastSize = size;
            if (!full && (end == 0 || batchBytes + size <= maxBatchBytes))
            {
                batchBytes += size;
                end = i + 1;
                full = batchBytes >= maxBatchBytes;
            }
            else
            {
                full = true;
            }
        }
        countDequeued(dequeued);
        if (end < batch.size())
        {
            std::move(batch.begin() + static_cast<std::ptrdiff_t>(end), batch.end(), std::back_inserter(m_taken));
            batch.resize(end);
        }
        if (full)
        {
            return true;
        }
    }
}

std::size_t DocumentQueue::drain()
{
    std::size_t count = pendingLeft();
    uint64_t released = 0;
    for (; m_next < m_taken.size(); ++m_next)
    {
        released += m_taken[m_next].bytes();
    }
    m_taken.clear();
    m_next = 0;
    // A chunk at a time: one by one, each dequeue looks for a producer that holds documents.
    uint64_t dequeued = 0;
    std::vector<QueuedDocument> chunk(kDequeueChunk);
    for (std::size_t got; (got = m_queue.try_dequeue_bulk(chunk.begin(), chunk.size())) > 0;)
    {
        count += got;
        for (std::size_t i = 0; i < got; ++i)
        {
            dequeued += chunk[i].bytes();
            chunk[i] = QueuedDocument();
        }
    }
    countDequeued(dequeued);
    m_room->release(released + dequeued);
    return count;
}

void DocumentQueue::close()
{
    {
        std::lock_guard lock(m_waitMutex);
        m_closed.store(true);
    }
    m_changed.notify_all();
    m_room->close();
}

bool DocumentQueue::isClosed() const
{
    return m_closed.load();
}

uint64_t DocumentQueue::bytes() const
{
    return m_room->used();
}
} // namespace search_bridge
