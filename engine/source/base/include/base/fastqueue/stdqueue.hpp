// The bounded FIFO under one mutex, keeping push order across threads; no rate limit.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>

#include <base/fastqueue/byteBudget.hpp>
#include <base/fastqueue/capacity.hpp>

namespace fastqueue
{
// Bounded FIFO under one mutex: elements come out in the order their pushes
// took the lock, whichever thread pushed them. No rate limit.
template<typename T>
class StdQueue : public ByteBudgetedQueue<T>
{
public:
    explicit StdQueue(int capacity)
        : m_capacity(checkedCapacity(capacity))
    {
    }

    bool tryPush(T&& element) override { return push(std::move(element)); }
    bool tryPush(const T& element) override { return push(element); }

    BulkPush tryPushBulk(T* elements, std::size_t n) override
    {
        const auto bytes = this->m_bytes.measure(elements, n);
        if (m_capacity < n || this->m_bytes.neverFits(bytes))
        {
            return BulkPush::TooLarge;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() + n > m_capacity || !this->m_bytes.reserve(bytes))
            {
                return BulkPush::Full;
            }
            try
            {
                m_queue.insert(m_queue.end(), std::make_move_iterator(elements), std::make_move_iterator(elements + n));
            }
            catch (...)
            {
                this->m_bytes.release(bytes);
                throw;
            }
        }
        m_available.notify_all();
        return BulkPush::Pushed;
    }

    bool waitPop(T& element, int64_t timeoutMicros) override
    {
        const auto timeout = std::chrono::microseconds(std::max<int64_t>(timeoutMicros, 0));
        std::unique_lock lock(m_mutex);
        if (timeoutMicros == WAIT_UNBOUNDED)
        {
            m_available.wait(lock, [this] { return !m_queue.empty(); });
        }
        else if (m_queue.empty() && timeout.count() > 0)
        {
            m_available.wait_for(lock, timeout, [this] { return !m_queue.empty(); });
        }
        if (m_queue.empty())
        {
            return false;
        }
        takeFront(element);
        return true;
    }

    bool tryPop(T& element) override
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty())
        {
            return false;
        }
        takeFront(element);
        return true;
    }

    bool empty() const override
    {
        std::lock_guard lock(m_mutex);
        return m_queue.empty();
    }

    std::size_t size() const override
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

    std::size_t freeSlots() const override
    {
        const auto queued = size();
        return queued < m_capacity ? m_capacity - queued : 0;
    }

    std::size_t tryPopBulk(T* output, std::size_t max) override
    {
        // All of it leaves in one swap, and pushers do not wait while it is moved out.
        std::deque<T> all;
        std::unique_lock lock(m_mutex);
        if (!m_queue.empty() && m_queue.size() <= max)
        {
            all.swap(m_queue);
            lock.unlock();
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < all.size(); ++i)
            {
                bytes += this->m_bytes.measure(all[i]);
                output[i] = std::move(all[i]);
            }
            this->m_bytes.release(bytes);
            return all.size();
        }
        const auto taken = std::min(max, m_queue.size());
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < taken; ++i)
        {
            bytes += this->m_bytes.measure(m_queue.front());
            output[i] = std::move(m_queue.front());
            m_queue.pop_front();
        }
        this->m_bytes.release(bytes);
        return taken;
    }

private:
    template<typename U>
    bool push(U&& element)
    {
        // The size function may be slow: keep it out of the lock.
        const auto bytes = this->m_bytes.measure(element);
        {
            lockSpinning();
            std::lock_guard lock(m_mutex, std::adopt_lock);
            if (m_queue.size() >= m_capacity || !this->m_bytes.reserve(bytes))
            {
                return false;
            }
            try
            {
                m_queue.push_back(std::forward<U>(element));
            }
            catch (...)
            {
                this->m_bytes.release(bytes);
                throw;
            }
        }
        m_available.notify_one();
        return true;
    }

    // A push holds the mutex for a few instructions: with many pushers, a taken mutex is
    // mostly free again within a few tries, which costs less than sleeping on it and the
    // wake-up its holder then owes.
    void lockSpinning()
    {
        for (int attempt = 0; attempt < LOCK_SPINS; ++attempt)
        {
            if (m_mutex.try_lock())
            {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_mutex.lock();
    }

    // Caller holds the mutex and the queue is not empty.
    void takeFront(T& element)
    {
        const auto bytes = this->m_bytes.measure(m_queue.front());
        element = std::move(m_queue.front());
        m_queue.pop_front();
        this->m_bytes.release(bytes);
    }

    static constexpr int LOCK_SPINS = 64;

    std::deque<T> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::size_t m_capacity;
};
} // namespace fastqueue
