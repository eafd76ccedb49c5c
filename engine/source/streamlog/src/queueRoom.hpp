#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <fastqueue/iqueue.hpp>
#include <streamlog/rotationConfig.hpp>

namespace streamlog
{
// Lets writers wait for room in a full channel queue: the channel's worker
// tells them when it has taken messages out. The worker pays nothing while
// nobody waits.
class QueueRoom
{
public:
    // Pushes the message once the queue has room; false (the message stays
    // with the caller) as soon as the channel stops taking messages.
    bool push(fastqueue::IQueue<std::string>& queue,
              std::string& message,
              const std::atomic<ChannelState>& state)
    {
        m_waiting.fetch_add(1);
        std::unique_lock lock(m_mutex);
        bool pushed = false;
        while (state.load(std::memory_order_acquire) == ChannelState::Active
               && !(pushed = queue.tryPush(std::move(message))))
        {
            // The bound only covers a state change, which comes without a wake-up.
            m_freed.wait_for(lock, std::chrono::milliseconds(10));
        }
        lock.unlock();
        m_waiting.fetch_sub(1);
        return pushed;
    }

    // The worker took messages out of the queue.
    void freed()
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
    std::atomic<int> m_waiting {0};
    std::mutex m_mutex;
    std::condition_variable m_freed;
};
} // namespace streamlog
