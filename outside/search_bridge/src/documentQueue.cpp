#include "documentQueue.hpp"

#include <iterator>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
namespace
{
constexpr std::size_t kDequeueChunk = 4096;
} // namespace

DocumentQueue::DocumentQueue(uint64_t maxBytes)
    : m_maxBytes(maxBytes)
{
}

void DocumentQueue::push(QueuedDocument&& document)
{
    if (!tryPush(std::move(document)))
    {
        throw IndexerConnectorException("Indexer queue is full (" + std::to_string(m_bytes.load()) + " of "
                                        + std::to_string(m_maxBytes) + " bytes used), document refused");
    }
}

bool DocumentQueue::tryPush(QueuedDocument&& document)
{
    if (m_closed.load())
    {
        throw IndexerConnectorException("Indexer connector is stopping, document refused");
    }
    const uint64_t size = document.bytes();
    const uint64_t used = m_bytes.fetch_add(size);
    if (used + size > m_maxBytes)
    {
        m_bytes.fetch_sub(size);
        return false;
    }
    if (!m_queue.enqueue(std::move(document)))
    {
        m_bytes.fetch_sub(size);
        throw IndexerConnectorException("Indexer queue could not take the document");
    }
    const uint64_t queued = m_queuedBytes.fetch_add(size) + size;
    if (queued == size || queued >= m_wantedBytes.load())
    {
        // Taking the lock orders this wake after the waiter's last look at the counters.
        {
            std::lock_guard lock(m_waitMutex);
        }
        m_changed.notify_one();
    }
    return true;
}

bool DocumentQueue::waitForDocuments()
{
    if (pendingLeft() > 0)
    {
        return true;
    }
    std::unique_lock lock(m_waitMutex);
    m_changed.wait(lock, [this] { return m_closed.load() || m_queuedBytes.load() > 0; });
    return m_queuedBytes.load() > 0;
}

bool DocumentQueue::waitForMore(Clock::time_point deadline, uint64_t wantedBytes)
{
    if (pendingLeft() > 0)
    {
        return true;
    }
    std::unique_lock lock(m_waitMutex);
    m_wantedBytes.store(wantedBytes);
    m_changed.wait_until(lock, deadline, [&] { return m_closed.load() || m_queuedBytes.load() >= wantedBytes; });
    m_wantedBytes.store(UINT64_MAX);
    return m_queuedBytes.load() > 0;
}

bool DocumentQueue::waitClosed(Clock::duration delay)
{
    std::unique_lock lock(m_waitMutex);
    return m_changed.wait_for(lock, delay, [this] { return m_closed.load(); });
}

bool DocumentQueue::take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes)
{
    uint64_t moved = 0;
    bool full = false;
    while (!full)
    {
        if (pendingLeft() == 0)
        {
            // Appended, not into a resized vector: a take of a few documents does not build thousands.
            m_taken.clear();
            m_next = 0;
            m_queue.try_dequeue_bulk(std::back_inserter(m_taken), kDequeueChunk);
            uint64_t dequeued = 0;
            for (const auto& document : m_taken)
            {
                dequeued += document.bytes();
            }
            m_queuedBytes.fetch_sub(dequeued);
            if (m_taken.empty())
            {
                break;
            }
        }
        const uint64_t size = m_taken[m_next].bytes();
        if (!batch.empty() && batchBytes + size > maxBatchBytes)
        {
            full = true;
            break;
        }
        batch.push_back(std::move(m_taken[m_next++]));
        moved += size;
        batchBytes += size;
        full = batchBytes >= maxBatchBytes;
    }
    m_bytes.fetch_sub(moved);
    return full;
}

std::size_t DocumentQueue::drain()
{
    std::size_t count = pendingLeft();
    m_taken.clear();
    m_next = 0;
    QueuedDocument document;
    while (m_queue.try_dequeue(document))
    {
        ++count;
    }
    m_queuedBytes.store(0);
    m_bytes.store(0);
    return count;
}

void DocumentQueue::close()
{
    {
        std::lock_guard lock(m_waitMutex);
        m_closed.store(true);
    }
    m_changed.notify_all();
}

bool DocumentQueue::isClosed() const
{
    return m_closed.load();
}

uint64_t DocumentQueue::bytes() const
{
    return m_bytes.load();
}
} // namespace search_bridge
