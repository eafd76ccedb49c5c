// The lock-free bounded queue with a consumer-side rate limit, for the event pipeline.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <base/fastqueue/byteBudget.hpp>
#include <base/fastqueue/capacity.hpp>
#include <base/fastqueue/rateLimiter.hpp>

namespace fastqueue
{
// Lock-free bounded queue over the moodycamel blocking queue.
//
// The inner queue is pre-allocated for the capacity, but its blocks are
// owned per producer thread, so it cannot hold the bound by itself: with
// many producers, partly filled blocks would refuse pushes long before the
// capacity is reached. The bound is kept by a slot count instead, and the
// inner queue may take an extra block when producers strand some.
//
// The rate limit is charged on the consumer side only, one token per element
// taken; a pop that finds nothing gives its token back.
template<typename T, typename Traits = moodycamel::ConcurrentQueueDefaultTraits>
class CQueue : public ByteBudgetedQueue<T>
{
public:
    // maxElementsPerSecond 0 (or NaN) means no rate limit; the burst equals the rate.
    explicit CQueue(int capacity, double maxElementsPerSecond = 0, TimeSource time = {})
        : m_queue(checkedArguments(capacity, maxElementsPerSecond))
        , m_capacity(static_cast<int64_t>(capacity))
    {
        if (maxElementsPerSecond > 0)
        {
            m_rateLimiter = makeRateLimiter(maxElementsPerSecond, maxElementsPerSecond, std::move(time));
        }
    }

    bool tryPush(T&& element) override { return push(std::move(element)); }
    bool tryPush(const T& element) override { return push(element); }

    BulkPush tryPushBulk(T* elements, std::size_t n) override
    {
        if (n == 0)
        {
            return BulkPush::Pushed;
        }
        const auto bytes = this->m_bytes.measure(elements, n);
        if (static_cast<std::size_t>(m_capacity) < n || this->m_bytes.neverFits(bytes))
        {
            return BulkPush::TooLarge;
        }
        if (!takeSlots(static_cast<int64_t>(n)))
        {
            return BulkPush::Full;
        }
        if (!this->m_bytes.reserve(bytes))
        {
            m_held.fetch_sub(static_cast<int64_t>(n));
            return BulkPush::Full;
        }
        // Moves nothing unless every element gets its place.
        if (!m_queue.enqueue_bulk(std::make_move_iterator(elements), n))
        {
            this->m_bytes.release(bytes);
            m_held.fetch_sub(static_cast<int64_t>(n));
            return BulkPush::Full;
        }
        return BulkPush::Pushed;
    }

    bool waitPop(T& element, int64_t timeoutMicros) override
    {
        auto timeout = std::max<int64_t>(timeoutMicros, 0);
        if (m_rateLimiter)
        {
            const auto start = m_rateLimiter->now();
            if (!m_rateLimiter->consume(1, timeout))
            {
                return false;
            }
            timeout = std::max<int64_t>(timeout - (m_rateLimiter->now() - start), 0);
        }
        // The inner queue takes a negative timeout for a wait without bound.
        if (!m_queue.wait_dequeue_timed(element, timeout == WAIT_UNBOUNDED ? -1 : timeout))
        {
            giveTokensBack(1);
            return false;
        }
        released(element);
        return true;
    }

    // One wait and one dequeue for the whole run: each is a change of the counts
    // every consumer shares, so a run pays for them once.
    std::size_t waitPopBulk(T* output, std::size_t max, int64_t timeoutMicros) override
    {
        if (m_rateLimiter)
        {
            return IQueue<T>::waitPopBulk(output, max, timeoutMicros);
        }
        const auto timeout = std::max<int64_t>(timeoutMicros, 0);
        const auto taken = m_queue.wait_dequeue_bulk_timed(output, max, timeout == WAIT_UNBOUNDED ? -1 : timeout);
        releasedBulk(output, taken);
        return taken;
    }

    // Without a token every consumer tries the producers in the same order: all of them take
    // from the first one's counts while it holds anything.
    std::unique_ptr<typename IQueue<T>::Consumer> consumer() override { return std::make_unique<TokenConsumer>(*this); }

    bool tryPop(T& element) override
    {
        if (m_rateLimiter && !m_rateLimiter->tryConsume(1))
        {
            return false;
        }
        if (!m_queue.try_dequeue(element))
        {
            giveTokensBack(1);
            return false;
        }
        released(element);
        return true;
    }

    bool tryPopUnlimited(T& element) override
    {
        if (!m_queue.try_dequeue(element))
        {
            return false;
        }
        released(element);
        return true;
    }

    bool empty() const override { return m_queue.size_approx() == 0; }

    std::size_t size() const override { return m_queue.size_approx(); }

    std::size_t freeSlots() const override
    {
        const auto queued = size();
        const auto capacity = static_cast<std::size_t>(m_capacity);
        return queued < capacity ? capacity - queued : 0;
    }

    std::size_t tryPopBulk(T* output, std::size_t max) override
    {
        auto allowed = max;
        if (m_rateLimiter)
        {
            allowed = m_rateLimiter->tryConsumeUpTo(max);
        }
        const auto taken = allowed == 0 ? 0 : m_queue.try_dequeue_bulk(output, allowed);
        giveTokensBack(allowed - taken);
        releasedBulk(output, taken);
        return taken;
    }

private:
    class TokenConsumer final : public IQueue<T>::Consumer
    {
    public:
        explicit TokenConsumer(CQueue& queue)
            : m_owner(queue)
            , m_token(queue.m_queue)
        {
        }

        std::size_t waitPopBulk(T* output, std::size_t max, int64_t timeoutMicros) override
        {
            if (m_owner.m_rateLimiter)
            {
                return m_owner.waitPopBulk(output, max, timeoutMicros);
            }
            const auto timeout = std::max<int64_t>(timeoutMicros, 0);
            const auto taken = m_owner.m_queue.wait_dequeue_bulk_timed(
                m_token, output, max, timeout == WAIT_UNBOUNDED ? -1 : timeout);
            m_owner.releasedBulk(output, taken);
            return taken;
        }

    private:
        CQueue& m_owner;
        typename moodycamel::BlockingConcurrentQueue<T, Traits>::consumer_token_t m_token;
    };

    static std::size_t checkedArguments(int capacity, double maxElementsPerSecond)
    {
        const auto checked = checkedCapacity(capacity);
        if (maxElementsPerSecond < 0)
        {
            throw std::runtime_error("maxElementsPerSecond must be non-negative");
        }
        if (maxElementsPerSecond > 0 && maxElementsPerSecond < 1)
        {
            throw std::runtime_error("burstSize must be at least 1");
        }
        return checked;
    }

    template<typename U>
    bool push(U&& element)
    {
        if (!takeSlots(1))
        {
            return false;
        }
        const auto bytes = this->m_bytes.measure(element);
        if (!this->m_bytes.reserve(bytes))
        {
            m_held.fetch_sub(1);
            return false;
        }
        if (!m_queue.enqueue(std::forward<U>(element)))
        {
            this->m_bytes.release(bytes);
            m_held.fetch_sub(1);
            return false;
        }
        return true;
    }

    // Exact: a push is refused only while the n elements would pass the capacity.
    bool takeSlots(int64_t n)
    {
        auto held = m_held.load(std::memory_order_relaxed);
        do
        {
            if (held > m_capacity - n)
            {
                return false;
            }
        } while (!m_held.compare_exchange_weak(held, held + n, std::memory_order_acq_rel, std::memory_order_relaxed));
        return true;
    }

    void released(const T& element)
    {
        this->m_bytes.release(this->m_bytes.measure(element));
        m_held.fetch_sub(1);
    }

    void releasedBulk(const T* elements, std::size_t n)
    {
        if (n == 0)
        {
            return;
        }
        this->m_bytes.release(this->m_bytes.measure(elements, n));
        m_held.fetch_sub(static_cast<int64_t>(n));
    }

    void giveTokensBack(std::size_t n)
    {
        if (m_rateLimiter && n > 0)
        {
            m_rateLimiter->giveBack(static_cast<double>(n));
        }
    }

    moodycamel::BlockingConcurrentQueue<T, Traits> m_queue;
    int64_t m_capacity;
    std::unique_ptr<RateLimiter> m_rateLimiter;
    // Elements pushed and not yet taken out, including pushes in progress. Every push and
    // pop writes it: a line of its own, apart from what they only read.
    alignas(64) std::atomic<int64_t> m_held {0};
};
} // namespace fastqueue
