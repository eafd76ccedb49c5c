#include "documentQueue.hpp"

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
DocumentQueue::DocumentQueue(uint64_t maxBytes)
    : m_maxBytes(maxBytes)
{
}

void DocumentQueue::push(QueuedDocument&& document)
{
    const uint64_t size = document.bytes();
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
        {
            throw IndexerConnectorException("Indexer connector is stopping, document refused");
        }
        if (m_bytes + size > m_maxBytes)
        {
            throw IndexerConnectorException("Indexer queue is full (" + std::to_string(m_bytes) + " of "
                                            + std::to_string(m_maxBytes) + " bytes used), document refused");
        }
        wake = m_documents.empty();
        m_bytes += size;
        m_documents.push_back(std::move(document));
        wake = wake || m_bytes >= m_wantedBytes;
    }
    if (wake)
    {
        m_changed.notify_one();
    }
}

bool DocumentQueue::waitForDocuments()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || !m_documents.empty(); });
    return !m_documents.empty();
}

bool DocumentQueue::waitForMore(Clock::time_point deadline, uint64_t wantedBytes)
{
    std::unique_lock lock(m_mutex);
    m_wantedBytes = wantedBytes;
    m_changed.wait_until(lock, deadline, [&] { return m_closed || m_bytes >= wantedBytes; });
    m_wantedBytes = UINT64_MAX;
    return !m_documents.empty();
}

bool DocumentQueue::waitClosed(Clock::duration delay)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, delay, [this] { return m_closed; });
}

void DocumentQueue::take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes)
{
    std::lock_guard lock(m_mutex);
    while (!m_documents.empty())
    {
        const uint64_t size = m_documents.front().bytes();
        if (!batch.empty() && batchBytes + size > maxBatchBytes)
        {
            break;
        }
        batch.push_back(std::move(m_documents.front()));
        m_documents.pop_front();
        m_bytes -= size;
        batchBytes += size;
    }
}

std::size_t DocumentQueue::drain()
{
    std::lock_guard lock(m_mutex);
    const std::size_t count = m_documents.size();
    m_documents.clear();
    m_bytes = 0;
    return count;
}

void DocumentQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool DocumentQueue::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

uint64_t DocumentQueue::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}
} // namespace search_bridge
