// QueuedDocument and DocumentQueue, the bounded queue of the queueing connector.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>
#include <thread_slot/threadSlot.hpp>

namespace search_bridge
{
enum class BulkAction
{
    Create,
    CreateWithoutId,
    Index,
    Delete
};

// The index name, the id and the document in one allocation: a document made on a worker
// costs the bulk thread one free.
class QueuedDocument
{
public:
    QueuedDocument() = default;
    QueuedDocument(std::string_view index, std::string_view id, std::string_view data, BulkAction action);
    QueuedDocument(const QueuedDocument&) = default;
    QueuedDocument& operator=(const QueuedDocument&) = default;
    // A moved-from document is an empty one, whose views stay within its text.
    QueuedDocument(QueuedDocument&& other) noexcept { *this = std::move(other); }
    QueuedDocument& operator=(QueuedDocument&& other) noexcept
    {
        if (this == &other)
        {
            return *this;
        }
        m_text = std::move(other.m_text);
        m_indexSize = std::exchange(other.m_indexSize, 0);
        m_idSize = std::exchange(other.m_idSize, 0);
        m_action = other.m_action;
        m_plainAction = std::exchange(other.m_plainAction, true);
        other.m_text.clear();
        return *this;
    }

    std::string_view index() const { return std::string_view(m_text).substr(0, m_indexSize); }
    std::string_view id() const { return std::string_view(m_text).substr(m_indexSize, m_idSize); }
    std::string_view data() const { return std::string_view(m_text).substr(m_indexSize + m_idSize); }
    BulkAction action() const { return m_action; }
    // Whether the index name and the id go into the action line as they are.
    bool plainAction() const { return m_plainAction; }
    uint64_t bytes() const { return m_text.size(); }

private:
    std::string m_text;
    std::size_t m_indexSize {0};
    std::size_t m_idSize {0};
    BulkAction m_action {BulkAction::Create};
    bool m_plainAction {true};
};

// Documents waiting for the bulk thread, bounded by their bytes. Producers never wait on a
// lock the bulk thread holds (a busy producer would otherwise starve it); they take the wait
// lock only to wake the bulk thread when it waits for the first document or for a full bulk.
//
// Each producer thread accounts on a slot of its own: room is reserved from the shared byte
// count a block at a time and spent from the slot, and the bytes it queued are published to
// the bulk thread with each new block. So the shared counts change once a block, not once a
// document, and a refusal reads them without changing them. Room a slot holds unspent counts
// as used: at most a block a slot, and a block is 1/1024 of the limit, so a small queue
// reserves each document alone.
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
    bool hasRoomFor(uint64_t bytes) const;

    // The calls below belong to the bulk thread.

    // Blocks until a document is queued; false once the queue is closed and empty.
    bool waitForDocuments();
    // Blocks until about wantedBytes are queued, the queue is closed or the deadline passes;
    // true when documents are waiting.
    bool waitForMore(Clock::time_point deadline, uint64_t wantedBytes);
    // Blocks until the queue is closed or the delay passes; true when closed.
    bool waitClosed(Clock::duration delay);

    // Moves documents into the batch while its bytes stay below maxBatchBytes (at least one);
    // true when the next document would not have fitted. Their bytes still count as queued
    // until released.
    bool take(std::vector<QueuedDocument>& batch, uint64_t& batchBytes, uint64_t maxBatchBytes);
    // Gives back the room of taken documents, once they are on their way.
    void release(uint64_t bytes);
    // Whether documents are waiting, without blocking.
    bool hasDocuments() const { return pendingLeft() > 0 || queueHoldsDocuments(); }
    // Removes every queued document; returns how many there were.
    std::size_t drain();

    void close();
    bool isClosed() const;
    // Bytes queued, the bulk thread's pending ones included.
    uint64_t bytes() const;

private:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kLine = 64;

    struct alignas(kLine) Slot
    {
        // Reserved in the shared count and not yet spent.
        std::atomic<uint64_t> room {0};
        // Queued and not yet published to the bulk thread.
        std::atomic<uint64_t> unpublished {0};
    };

    enum class Room
    {
        Refused,
        FromSlot,
        NewBlock
    };

    static std::size_t slotIndex() { return thread_slot::ofThisThread() % kSlots; }
    Room takeRoom(Slot& slot, uint64_t size);
    void publish(Slot& slot);
    void wake();
    void countDequeued(uint64_t bytes);
    bool queueHoldsDocuments() const { return m_queue.size_approx() > 0; }
    // Published bytes the bulk thread has not dequeued; below zero while some it dequeued are
    // still unpublished.
    int64_t publishedLeft() const
    {
        return static_cast<int64_t>(m_published.load() - m_dequeued.load(std::memory_order_relaxed));
    }
    std::size_t pendingLeft() const { return m_taken.size() - m_next; }
    // How many documents to dequeue at once for that much room in the batch: a batch vector
    // grown by documents that go back to the pending ones keeps that room on every bulk lane.
    std::size_t chunkFor(uint64_t room) const;

    const uint64_t m_maxBytes;
    const uint64_t m_block;
    moodycamel::ConcurrentQueue<QueuedDocument> m_queue;
    std::array<Slot, kSlots> m_slots {};
    // Read by producers for every document, written by the bulk thread when it waits.
    alignas(kLine) std::atomic<bool> m_closed {false};
    std::atomic<bool> m_sleeping {false};
    // Published bytes at which the bulk thread wants to be woken.
    std::atomic<uint64_t> m_wakeAt {UINT64_MAX};
    // Changed once a block. Reserved: every queued byte, the bulk thread's pending ones and the
    // slots' unspent room included; the limit applies to it.
    alignas(kLine) std::atomic<uint64_t> m_reserved {0};
    std::atomic<uint64_t> m_published {0};
    // Written by the bulk thread alone.
    alignas(kLine) std::atomic<uint64_t> m_dequeued {0};
    std::mutex m_waitMutex;
    std::condition_variable m_changed;
    // Dequeued by the bulk thread and not yet in a batch.
    std::vector<QueuedDocument> m_taken;
    std::size_t m_next {0};
    // The size of the last document dequeued, to guess how many fit in a batch.
    uint64_t m_lastSize {0};
};
} // namespace search_bridge
