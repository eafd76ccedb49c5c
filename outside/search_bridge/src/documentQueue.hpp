#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace search_bridge
{
struct QueuedDocument
{
    std::string index;
    std::string id;
    std::string data;

    uint64_t bytes() const { return index.size() + id.size() + data.size(); }
};

// Documents waiting for the bulk thread, bounded by their bytes.
class DocumentQueue
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DocumentQueue(uint64_t maxBytes);

    // Throws IndexerConnectorException when the document does not fit or the queue is closed.
    void push(QueuedDocument&& document);

    // Blocks until a document is queued; false once the queue is closed and empty.
    bool waitForDocuments();
    // Blocks until at least wantedBytes are queued, the queue is closed or the deadline
    // passes; true when documents are waiting. Producers wake the waiter only for that.
    bool waitForMore(Clock::time_point deadline, uint64_t wantedBytes);
    // Blocks until the queue is closed or the delay passes; true when closed.
    bool waitClosed(Clock::duration delay);

    // Moves documents into the batch while its bytes stay below maxBatchBytes (at least one).
    void take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes);
    // Removes every queued document; returns how many there were.
    std::size_t drain();

    void close();
    bool isClosed() const;
    uint64_t bytes() const;

private:
    const uint64_t m_maxBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QueuedDocument> m_documents;
    uint64_t m_bytes {0};
    uint64_t m_wantedBytes {UINT64_MAX};
    bool m_closed {false};
};
} // namespace search_bridge
