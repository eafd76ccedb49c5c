// The room of a channel's queue counted in lines, and the writers that wait for it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <base/fastqueue/iqueue.hpp>
#include <streamlog/rotationConfig.hpp>

#include "lineBatch.hpp"

namespace streamlog
{
// The channel queue's room, counted in lines (the channel's buffer size), and
// the writers that wait for it: the channel's worker tells them when it has
// taken lines out. The worker pays nothing while nobody waits.
class QueueRoom
{
public:
    explicit QueueRoom(uint64_t lines)
        : m_capacity(lines)
    {
    }

    // Queues the batch when its lines fit; otherwise it stays with the caller.
    bool tryPush(fastqueue::IQueue<LineBatch>& queue, LineBatch& batch)
    {
        const auto before = m_queued.fetch_add(batch.lines);
        if (before + batch.lines > m_capacity)
        {
            m_queued.fetch_sub(batch.lines);
            return false;
        }
        const auto lines = batch.lines;
        if (!queue.tryPush(std::move(batch)))
        {
            m_queued.fetch_sub(lines);
            return false;
        }
        return true;
    }

    // Queues the batch once there is room; false (the batch stays with the
    // caller) as soon as the channel stops taking lines or, when given,
    // `giveUp` is set.
    bool push(fastqueue::IQueue<LineBatch>& queue,
              LineBatch& batch,
              const std::atomic<ChannelState>& state,
              const std::atomic<bool>* giveUp = nullptr)
    {
        m_waiting.fetch_add(1);
        std::unique_lock lock(m_mutex);
        bool pushed = false;
        while (state.load(std::memory_order_acquire) == ChannelState::Active
               && !(giveUp && giveUp->load(std::memory_order_acquire)) && !(pushed = tryPush(queue, batch)))
        {
            // The bound only covers a change of state, which may come without a wake-up.
            m_freed.wait_for(lock, std::chrono::milliseconds(10));
        }
        lock.unlock();
        m_waiting.fetch_sub(1);
        return pushed;
    }

    // The worker took lines out of the queue.
    void taken(uint64_t lines)
    {
        m_queued.fetch_sub(lines);
        wake();
    }

    // Waiting writers look again (room, or a reason to stop waiting).
    void wake()
    {
        // Orders the worker's pops before its look at the waiters, as a waiter
        // counts itself in before its last try.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_waiting.load() == 0)
        {
            return;
        }
        {
            // A waiter between its try and its wait holds the lock: the wake-up cannot fall between.
            std::lock_guard lock(m_mutex);
        }
        m_freed.notify_all();
    }

private:
    const uint64_t m_capacity;
    std::atomic<uint64_t> m_queued {0};
    std::atomic<int> m_waiting {0};
    std::mutex m_mutex;
    std::condition_variable m_freed;
};
} // namespace streamlog
