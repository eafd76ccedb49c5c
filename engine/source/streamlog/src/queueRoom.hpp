// The room of a channel's queue counted in lines and in bytes, and the writers that wait for it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <base/fastqueue/iqueue.hpp>
#include <streamlog/rotationConfig.hpp>

#include "lineBatch.hpp"

namespace streamlog
{
// The most bytes a channel's queue holds: a file that falls behind holds its
// writers back before their backlog takes more memory than this. Let go again at
// half of it, the worker still has a whole write queued, so it never waits for
// lines; at 12 cores this size kept the lowest peak and the fewest faults.
inline constexpr uint64_t CHANNEL_QUEUE_BYTES = 8 * 1024 * 1024;

// The channel queue's room, counted in lines (the channel's buffer size) and
// in bytes, and the writers that wait for it: the channel's worker tells them
// when it has taken lines out. The bytes bound keeps the memory of a backlog
// small when the file falls behind; a batch larger than it still goes once the
// queue has drained to half of it. Waiting writers are woken only once the
// queue is down to half of both bounds: a writer held at a bound then waits
// once per many batches, not once per batch the worker takes. The worker pays
// nothing while nobody waits.
class QueueRoom
{
public:
    QueueRoom(uint64_t lines, uint64_t bytes)
        : m_lines(lines)
        , m_bytes(bytes)
        , m_lowLines(lines / 2)
        , m_lowBytes(bytes / 2)
    {
    }

    // Queues the batch when it fits; otherwise it stays with the caller.
    bool tryPush(fastqueue::IQueue<LineBatch>& queue, LineBatch& batch)
    {
        const auto lines = batch.lines;
        const auto bytes = batch.bytes();
        const auto linesBefore = m_queuedLines.fetch_add(lines);
        const auto bytesBefore = m_queuedBytes.fetch_add(bytes);
        if (linesBefore + lines > m_lines || (bytesBefore + bytes > m_bytes && bytesBefore > m_lowBytes)
            || !queue.tryPush(std::move(batch)))
        {
            m_queuedLines.fetch_sub(lines);
            m_queuedBytes.fetch_sub(bytes);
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

    // The worker took these batches, as they were queued, out of the queue.
    void taken(const LineBatch* batches, std::size_t count)
    {
        uint64_t lines = 0;
        uint64_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            lines += batches[i].lines;
            bytes += batches[i].bytes();
        }
        const auto linesLeft = m_queuedLines.fetch_sub(lines) - lines;
        const auto bytesLeft = m_queuedBytes.fetch_sub(bytes) - bytes;
        if (linesLeft <= m_lowLines && bytesLeft <= m_lowBytes)
        {
            wake();
        }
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
            ++m_wakeUps;
        }
        m_freed.notify_all();
    }

    // Times waiting writers were woken.
    uint64_t wakeUps() const
    {
        std::lock_guard lock(m_mutex);
        return m_wakeUps;
    }

private:
    const uint64_t m_lines;
    const uint64_t m_bytes;
    const uint64_t m_lowLines;
    const uint64_t m_lowBytes;
    std::atomic<uint64_t> m_queuedLines {0};
    std::atomic<uint64_t> m_queuedBytes {0};
    std::atomic<int> m_waiting {0};
    mutable std::mutex m_mutex;
    uint64_t m_wakeUps {0};
    std::condition_variable m_freed;
};
} // namespace streamlog
