// The byte budget of the engine's queues, and the byte side of the queue interface.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

#include <base/fastqueue/iqueue.hpp>

namespace fastqueue
{
// Sum of the sizes of the queued elements, bounded by an optional limit.
// A push reserves its size before it is queued, so concurrent pushes never
// pass the limit together.
template<typename T>
class ByteBudget
{
public:
    using SizeOf = std::function<std::size_t(const T&)>;
    // The bytes of n consecutive elements: one call for a bulk push or pop, where
    // a call for each element was a third of what the push cost.
    using SizeOfRun = std::function<std::size_t(const T* elements, std::size_t n)>;

    void configure(std::size_t limit, SizeOf sizeOf)
    {
        SizeOfRun run;
        if (sizeOf)
        {
            run = [one = std::move(sizeOf)](const T* elements, std::size_t n)
            {
                std::size_t sum = 0;
                for (std::size_t i = 0; i < n; ++i)
                {
                    sum += one(elements[i]);
                }
                return sum;
            };
        }
        configure(limit, std::move(run));
    }

    void configure(std::size_t limit, SizeOfRun sizeOfRun)
    {
        m_limit = limit;
        m_sizeOf = std::move(sizeOfRun);
        m_used.store(0);
    }

    std::size_t measure(const T& element) const { return m_sizeOf ? m_sizeOf(&element, 1) : 0; }

    std::size_t measure(const T* elements, std::size_t n) const { return m_sizeOf ? m_sizeOf(elements, n) : 0; }

    // No budget of this limit can ever take s bytes.
    bool neverFits(std::size_t s) const { return m_sizeOf && m_limit != 0 && s > m_limit; }

    // True when s more bytes fit; they are then accounted.
    bool reserve(std::size_t s)
    {
        if (!m_sizeOf)
        {
            return true;
        }
        if (m_limit == 0)
        {
            m_used.fetch_add(s);
            return true;
        }
        if (s > m_limit)
        {
            return false;
        }
        const auto before = m_used.fetch_add(s);
        if (before >= m_limit || m_limit - before < s)
        {
            release(s);
            return false;
        }
        return true;
    }

    // Never goes below 0, even when the size function changed its answer.
    void release(std::size_t s)
    {
        if (!m_sizeOf || s == 0)
        {
            return;
        }
        auto current = m_used.load();
        while (!m_used.compare_exchange_weak(current, current >= s ? current - s : 0))
        {
        }
    }

    std::size_t used() const { return m_used.load(); }
    std::size_t limit() const { return m_limit; }

private:
    std::size_t m_limit {0};
    SizeOfRun m_sizeOf;
    // Written by every push and pop: a line of its own, so that the limit, the sizing and
    // the queue's own first words, which they only read, stay in every core's cache.
    alignas(64) std::atomic<std::size_t> m_used {0};
};

// The byte side of the queue interface, common to both queues.
template<typename T>
class ByteBudgetedQueue : public IQueue<T>
{
public:
    std::size_t bytesUsed() const override { return m_bytes.used(); }
    std::size_t maxBytes() const override { return m_bytes.limit(); }

    void setByteLimit(std::size_t maxBytes, std::function<std::size_t(const T&)> sizeOf) override
    {
        m_bytes.configure(maxBytes, std::move(sizeOf));
    }

    // The same with a function that sizes a run of elements at once, as
    // setByteLimit does: before the queue is shared.
    void setByteLimit(std::size_t maxBytes, typename ByteBudget<T>::SizeOfRun sizeOfRun)
    {
        m_bytes.configure(maxBytes, std::move(sizeOfRun));
    }

protected:
    ByteBudget<T> m_bytes;
};
} // namespace fastqueue
