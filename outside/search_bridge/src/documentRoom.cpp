// DocumentRoom: room reserved a block at a time and spent from the producers' slots.
#include <search_bridge/documentRoom.hpp>

#include <algorithm>
#include <chrono>

namespace search_bridge
{
namespace
{
constexpr uint64_t kLargestBlock = 64 * 1024;
constexpr uint64_t kBlocksInLimit = 1024;
// An indexer that took no bulk for this long is away: its full queue refuses at once.
constexpr std::chrono::seconds kTakingWindow {3};
// The longest a producer waits for room while the indexer takes bulks.
constexpr std::chrono::seconds kLongestWait {5};
// A wake-up may fall between a waiter's look and its wait: it looks again after this.
constexpr std::chrono::milliseconds kLookAgain {10};

int64_t steadyNow() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

DocumentRoom::DocumentRoom(uint64_t maxBytes)
    : m_maxBytes(maxBytes)
    , m_block(std::min(kLargestBlock, maxBytes / kBlocksInLimit))
{
}

__attribute__((noinline)) std::size_t DocumentRoom::assignSlot() noexcept
{
    t_slot = thread_slot::ofThisThread() % kSlots;
    return t_slot;
}

DocumentRoom::Taken DocumentRoom::take(uint64_t size)
{
    auto& slot = m_slots[slotIndex()];
    uint64_t room = slot.room.load(std::memory_order_relaxed);
    while (room >= size)
    {
        if (slot.room.compare_exchange_weak(room, room - size, std::memory_order_relaxed))
        {
            return Taken::FromSlot;
        }
    }
    uint64_t reserved = m_reserved.load(std::memory_order_relaxed);
    if (reserved + (size - room) > m_maxBytes)
    {
        // A full queue is met by every document: it is refused without a write.
        return Taken::Refused;
    }
    // The slot's room goes towards the document, the rest comes from the shared count.
    room = slot.room.exchange(0, std::memory_order_relaxed);
    if (room >= size)
    {
        slot.room.fetch_add(room - size, std::memory_order_relaxed);
        return Taken::FromSlot;
    }
    const uint64_t need = size - room;
    for (;;)
    {
        if (reserved + need > m_maxBytes)
        {
            slot.room.fetch_add(room, std::memory_order_relaxed);
            return Taken::Refused;
        }
        const uint64_t grant = need + std::min(m_block, m_maxBytes - reserved - need);
        if (m_reserved.compare_exchange_weak(reserved, reserved + grant))
        {
            slot.room.fetch_add(grant - need, std::memory_order_relaxed);
            return Taken::NewBlock;
        }
    }
}

void DocumentRoom::giveBack(uint64_t size) noexcept
{
    m_slots[slotIndex()].room.fetch_add(size, std::memory_order_relaxed);
}

bool DocumentRoom::indexerTakes() const noexcept
{
    const int64_t tookAt = m_tookAt.load(std::memory_order_relaxed);
    return tookAt != 0 && !m_closed.load(std::memory_order_relaxed)
           && steadyNow() - tookAt <= std::chrono::nanoseconds(kTakingWindow).count();
}

bool DocumentRoom::awaitRoomFor(uint64_t bytes) const
{
    if (!indexerTakes())
    {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    m_waiting.fetch_add(1);
    std::unique_lock lock(m_waitMutex);
    bool room = false;
    while (!(room = hasRoomFor(bytes)) && indexerTakes() && std::chrono::steady_clock::now() < deadline)
    {
        m_freed.wait_for(lock, kLookAgain);
    }
    lock.unlock();
    m_waiting.fetch_sub(1);
    return room;
}

void DocumentRoom::wakeWaiting() const noexcept
{
    {
        // A waiter between its look and its wait holds the lock: the wake-up cannot fall between.
        std::lock_guard lock(m_waitMutex);
    }
    m_freed.notify_all();
}

void DocumentRoom::noteIndexerTook() noexcept
{
    m_tookAt.store(steadyNow(), std::memory_order_relaxed);
}

void DocumentRoom::close() noexcept
{
    m_closed.store(true);
    wakeWaiting();
}

uint64_t DocumentRoom::used() const noexcept
{
    // The slots first: a block reserved meanwhile is then counted as used, never taken away twice.
    uint64_t unspent = 0;
    for (const auto& slot : m_slots)
    {
        unspent += slot.room.load(std::memory_order_relaxed);
    }
    const uint64_t reserved = m_reserved.load();
    return reserved > unspent ? reserved - unspent : 0;
}
} // namespace search_bridge
