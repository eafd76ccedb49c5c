// QueuedDocument and DocumentQueue, the bounded queue of the queueing connector.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>
#include <search_bridge/documentRoom.hpp>
#include <search_bridge/textKeeper.hpp>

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
// costs the bulk thread one free, and a move is a pointer's. Or the name and the id alone,
// the document read where its keeper holds it until this one goes.
class QueuedDocument
{
public:
    QueuedDocument() = default;
    QueuedDocument(std::string_view index, std::string_view id, std::string_view data, BulkAction action);
    // Takes one of the keeper's holds on `data`; counts `bytes` against the queue's room for
    // the name, the id and what the keeper keeps for it.
    QueuedDocument(std::string_view index, std::string_view id, std::string_view data, TextKeeper keeper, uint64_t bytes);
    // A copy holds its own text.
    QueuedDocument(const QueuedDocument& other)
        : QueuedDocument(other.index(), other.id(), other.data(), other.action())
    {
    }
    QueuedDocument& operator=(const QueuedDocument& other) { return *this = QueuedDocument(other); }
    // A moved-from document is an empty one.
    QueuedDocument(QueuedDocument&& other) noexcept { *this = std::move(other); }
    QueuedDocument& operator=(QueuedDocument&& other) noexcept
    {
        if (this == &other)
        {
            return *this;
        }
        giveBack();
        m_text = std::move(other.m_text);
        m_data = std::exchange(other.m_data, nullptr);
        m_keeper = std::exchange(other.m_keeper, {});
        m_bytes = std::exchange(other.m_bytes, 0);
        m_dataSize = std::exchange(other.m_dataSize, 0);
        m_indexSize = std::exchange(other.m_indexSize, 0);
        m_idSize = std::exchange(other.m_idSize, 0);
        m_action = other.m_action;
        m_plainAction = std::exchange(other.m_plainAction, true);
        return *this;
    }
    ~QueuedDocument() { giveBack(); }

    std::string_view index() const { return {m_text.get(), m_indexSize}; }
    std::string_view id() const { return {m_text.get() + m_indexSize, m_idSize}; }
    std::string_view data() const { return {m_data, m_dataSize}; }
    BulkAction action() const { return m_action; }
    // Whether the index name and the id go into the action line as they are.
    bool plainAction() const { return m_plainAction; }
    // What it counts against the queue's room.
    uint64_t bytes() const { return m_bytes; }
    // Not queued after all: its keeper's hold goes back to whoever gave it.
    void leaveHold() noexcept { m_keeper = {}; }

private:
    void giveBack() noexcept
    {
        if (m_keeper)
        {
            std::exchange(m_keeper, {}).giveBack(1);
        }
    }

    std::unique_ptr<char[]> m_text;
    const char* m_data {nullptr};
    TextKeeper m_keeper;
    uint64_t m_bytes {0};
    uint32_t m_dataSize {0};
    uint32_t m_indexSize {0};
    uint32_t m_idSize {0};
    BulkAction m_action {BulkAction::Create};
    bool m_plainAction {true};
};

// Documents waiting for the bulk thread, bounded by their bytes (the room, shared with the
// producers). Producers never wait on a lock the bulk thread holds (a busy producer would
// otherwise starve it); they take the wait lock only to wake the bulk thread when it waits for
// the first document or for a full bulk.
//
// The bytes a producer thread queued are published to the bulk thread with each block of room
// it reserves, so the shared counts change once a block, not once a document.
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
    bool hasRoomFor(uint64_t bytes) const { return m_room->hasRoomFor(bytes); }
    // The queue's room, for producers that ask it without the queue.
    const std::shared_ptr<DocumentRoom>& room() const { return m_room; }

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
    void release(uint64_t bytes) { m_room->release(bytes); }
    // Whether documents are waiting, without blocking.
    bool hasDocuments() const { return pendingLeft() > 0 || queueHoldsDocuments(); }
    // Removes every queued document; returns how many there were.
    std::size_t drain();

    void close();
    bool isClosed() const;
    // Bytes queued, the bulk thread's pending ones included.
    uint64_t bytes() const;

private:
    static constexpr std::size_t kLine = 64;

    struct alignas(kLine) Unpublished
    {
        // Queued by the slot's threads and not yet published to the bulk thread.
        std::atomic<uint64_t> bytes {0};
    };

    void publish(Unpublished& slot);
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

    const std::shared_ptr<DocumentRoom> m_room;
    moodycamel::ConcurrentQueue<QueuedDocument> m_queue;
    std::array<Unpublished, DocumentRoom::kSlots> m_unpublished {};
    // Read by producers for every document, written by the bulk thread when it waits.
    alignas(kLine) std::atomic<bool> m_closed {false};
    std::atomic<bool> m_sleeping {false};
    // Published bytes at which the bulk thread wants to be woken.
    std::atomic<uint64_t> m_wakeAt {UINT64_MAX};
    alignas(kLine) std::atomic<uint64_t> m_published {0};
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
