// The bounded queue interface between the engine's producers and consumers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace fastqueue
{
// The timeout of a wait that lasts until an element comes: an idle consumer sleeps until then.
constexpr int64_t WAIT_UNBOUNDED = std::numeric_limits<int64_t>::max();

enum class BulkPush
{
    Pushed,
    // Not room enough now; it may fit once consumers took some.
    Full,
    // More elements or bytes than the queue ever holds.
    TooLarge
};

// Bounded queue between the engine's producers and consumers. Pushes never
// block; a refused element stays with the caller.
template<typename T>
class IQueue
{
public:
    virtual ~IQueue() = default;

    virtual bool tryPush(T&& element) = 0;
    virtual bool tryPush(const T& element) = 0;
    // Queues the n elements in their order, all of them or none; they are moved
    // from only when pushed.
    virtual BulkPush tryPushBulk(T* elements, std::size_t n) = 0;

    // Waits at most timeoutMicros (negative counts as 0; WAIT_UNBOUNDED: no bound) for one element.
    virtual bool waitPop(T& element, int64_t timeoutMicros) = 0;
    virtual bool tryPop(T& element) = 0;
    // Takes one element at once past any rate limit: for emptying the queue
    // when its consumers stop, so that no accepted element is left behind.
    virtual bool tryPopUnlimited(T& element) { return tryPop(element); }

    virtual bool empty() const = 0;
    // Snapshots: other threads may change them at once.
    virtual std::size_t size() const = 0;
    virtual std::size_t freeSlots() const = 0;

    // Moves up to max elements into output[0..n) and answers n; never waits.
    virtual std::size_t tryPopBulk(T* output, std::size_t max) = 0;

    // Waits as waitPop does for a first element, then takes up to max in all
    // (max >= 1); answers how many, 0 when none came in time.
    virtual std::size_t waitPopBulk(T* output, std::size_t max, int64_t timeoutMicros)
    {
        if (!waitPop(output[0], timeoutMicros))
        {
            return 0;
        }
        return 1 + tryPopBulk(output + 1, max - 1);
    }

    // One consumer thread's own way of taking runs, as waitPopBulk does: where the queue can,
    // each consumer starts at its own producers, not all of them at the same first one. Used by
    // one thread at a time; it must not outlive the queue.
    class Consumer
    {
    public:
        virtual ~Consumer() = default;
        virtual std::size_t waitPopBulk(T* output, std::size_t max, int64_t timeoutMicros) = 0;
    };
    virtual std::unique_ptr<Consumer> consumer() { return std::make_unique<SharedConsumer>(*this); }

    virtual std::size_t bytesUsed() const { return 0; }
    // 0 means no byte limit.
    virtual std::size_t maxBytes() const { return 0; }
    // Not synchronised with pushes and pops: call before sharing the queue.
    virtual void setByteLimit(std::size_t maxBytes, std::function<std::size_t(const T&)> sizeOf) = 0;

private:
    // A queue with nothing of a consumer's own to keep takes through its own waitPopBulk.
    class SharedConsumer final : public Consumer
    {
    public:
        explicit SharedConsumer(IQueue& queue)
            : m_queue(queue)
        {
        }
        std::size_t waitPopBulk(T* output, std::size_t max, int64_t timeoutMicros) override
        {
            return m_queue.waitPopBulk(output, max, timeoutMicros);
        }

    private:
        IQueue& m_queue;
    };
};
} // namespace fastqueue
