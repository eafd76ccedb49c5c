// QueueRoom: room reserved a block at a time and spent from the producers' slots.
#include <search_bridge/queueRoom.hpp>

#include <algorithm>

namespace search_bridge
{
namespace
{
constexpr uint64_t kLargestBlock = 64 * 1024;
constexpr uint64_t kBlocksInLimit = 1024;
} // namespace

QueueRoom::QueueRoom(uint64_t maxBytes)
    : m_maxBytes(maxBytes)
    , m_block(std::min(kLargestBlock, maxBytes / kBlocksInLimit))
{
}

__attribute__((noinline)) std::size_t QueueRoom::assignSlot() noexcept
{
    t_slot = thread_slot::ofThisThread() % kSlots;
    return t_slot;
}

QueueRoom::Taken QueueRoom::take(uint64_t size)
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

void QueueRoom::giveBack(uint64_t size) noexcept
{
    m_slots[slotIndex()].room.fetch_add(size, std::memory_order_relaxed);
}

uint64_t QueueRoom::used() const noexcept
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
