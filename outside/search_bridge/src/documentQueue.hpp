#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

namespace search_bridge
{
enum class BulkAction
{
    Create,
    CreateWithoutId,
    Index,
    Delete
};

struct QueuedDocument
{
    std::string index;
    std::string id;
    std::string data;
    BulkAction action {BulkAction::Create};

    uint64_t bytes() const { return index.size() + id.size() + data.size(); }
};

// Documents waiting for the bulk thread, bounded by their bytes. Producers never wait on a
// lock the bulk thread holds (a busy producer would otherwise starve it); they take the wait
// lock only to wake the bulk thread when it waits for the first document or for a full bulk.
class DocumentQueue
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DocumentQueue(uint64_t maxBytes);

    // Throws IndexerConnectorException when the document does not fit or the queue is closed.
    void push(QueuedDocument&& document);
    // The same, answering false instead of throwing when the document does not fit.
    bool tryPush(QueuedDocument&& document);
    // Whether a document of that size would fit now (others may take the room first).
    bool hasRoomFor(uint64_t bytes) const { return m_bytes.load(std::memory_order_relaxed) + bytes <= m_maxBytes; }

    // The calls below belong to the bulk thread.

    // Blocks until a document is queued; false once the queue is closed and empty.
    bool waitForDocuments();
    // Blocks until at least wantedBytes are queued, the queue is closed or the deadline
    // passes; true when documents are waiting.
    bool waitForMore(Clock::time_point deadline, uint64_t wantedBytes);
    // Blocks until the queue is closed or the delay passes; true when closed.
    bool waitClosed(Clock::duration delay);

    // Moves documents into the batch while its bytes stay below maxBatchBytes (at least one);
    // true when the next document would not have fitted.
    bool take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes);
    // Removes every queued document; returns how many there were.
    std::size_t drain();

    void close();
    bool isClosed() const;
    uint64_t bytes() const;

private:
    std::size_t pendingLeft() const { return m_taken.size() - m_next; }

    const uint64_t m_maxBytes;
    moodycamel::ConcurrentQueue<QueuedDocument> m_queue;
    // Every queued byte, the bulk thread's pending ones included: the limit applies to it.
    std::atomic<uint64_t> m_bytes {0};
    // Bytes still in m_queue: what the bulk thread waits for.
    std::atomic<uint64_t> m_queuedBytes {0};
    std::atomic<uint64_t> m_wantedBytes {UINT64_MAX};
    std::atomic<bool> m_closed {false};
    std::mutex m_waitMutex;
    std::condition_variable m_changed;
    // Dequeued by the bulk thread and not yet in a batch.
    std::vector<QueuedDocument> m_taken;
    std::size_t m_next {0};
};
} // namespace search_bridge
