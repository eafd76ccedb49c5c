// DocumentRoom, the byte budget of the queueing connector's queue, readable without the connector.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <thread_slot/threadSlot.hpp>

namespace search_bridge
{
// The bytes the queue may hold and those it holds. A caller that meets a full queue with every
// document asks it here, without a call into the connector and without the connector alive:
// the room is shared and outlives the queue.
//
// Each producer thread accounts on a slot of its own: room is reserved from the shared byte
// count a block at a time and spent from the slot. So the shared count changes once a block,
// not once a document, and a refusal reads it without changing it. Room a slot holds unspent
// counts as used: at most a block a slot, and a block is 1/1024 of the limit, so a small queue
// reserves each document alone.
class DocumentRoom
{
public:
    static constexpr std::size_t kSlots = 64;

    enum class Taken
    {
        Refused,
        FromSlot,
        NewBlock
    };

    explicit DocumentRoom(uint64_t maxBytes);

    // Whether a document of that size would fit now (others may take the room first).
    bool hasRoomFor(uint64_t bytes) const noexcept
    {
        const uint64_t room = m_slots[slotIndex()].room.load(std::memory_order_relaxed);
        return room >= bytes || m_reserved.load(std::memory_order_relaxed) + (bytes - room) <= m_maxBytes;
    }

    // The calling thread's slot, also that of the queue's other per-thread counts. Kept without
    // a guard of its own: the look that finds a full queue then needs no frame.
    static std::size_t slotIndex() noexcept
    {
        const std::size_t slot = t_slot;
        return slot != kNoSlot ? slot : assignSlot();
    }

    // Takes room for a document on the calling thread's slot; NewBlock when a block was
    // reserved for it from the shared count.
    Taken take(uint64_t size);
    // Gives back what take gave for a document that was not queued after all.
    void giveBack(uint64_t size) noexcept;
    // Gives back the room of documents on their way or dropped.
    void release(uint64_t bytes) noexcept
    {
        m_reserved.fetch_sub(bytes);
        if (m_waiting.load() != 0)
        {
            wakeWaiting();
        }
    }

    // While the indexer takes the bulks it is sent, a full queue only means the bulks fall
    // behind what the producers make: they wait for room instead of losing documents, as a
    // slow disk holds back the writers of a file. True once the document may fit; false at
    // once while the indexer is away (it took no bulk lately) or the queue is closed, and
    // after a bounded wait.
    bool awaitRoomFor(uint64_t bytes) const;
    // The bulk thread: the indexer took a whole bulk.
    void noteIndexerTook() noexcept;
    // The queue takes no more documents: nobody waits for room.
    void close() noexcept;
    // Bytes used: reserved and not unspent on a slot.
    uint64_t used() const noexcept;
    uint64_t maxBytes() const noexcept { return m_maxBytes; }

private:
    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kNoSlot = kSlots;

    static std::size_t assignSlot() noexcept;

    static inline thread_local std::size_t t_slot = kNoSlot;

    void wakeWaiting() const noexcept;
    bool indexerTakes() const noexcept;

    struct alignas(kLine) Slot
    {
        // Reserved in the shared count and not yet spent.
        std::atomic<uint64_t> room {0};
    };

    const uint64_t m_maxBytes;
    const uint64_t m_block;
    std::array<Slot, kSlots> m_slots {};
    // Changed once a block: every queued byte, the bulk thread's pending ones and the slots'
    // unspent room included; the limit applies to it.
    alignas(kLine) std::atomic<uint64_t> m_reserved {0};
    // Steady-clock nanoseconds of the last bulk the indexer took whole; 0: none yet.
    alignas(kLine) std::atomic<int64_t> m_tookAt {0};
    std::atomic<bool> m_closed {false};
    mutable std::atomic<int> m_waiting {0};
    mutable std::mutex m_waitMutex;
    mutable std::condition_variable m_freed;
};
} // namespace search_bridge
