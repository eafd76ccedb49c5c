// DeferredWorkLimiter of deferredWorkLimiter.cpp, held by the forwarder and the facade.
#pragma once
// The cap on requests parked on downstream services, shared by the facade's
// metrics and the forwarder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace portald::downstream
{

/// Requests parked on downstream services at once, shared by the facade and
/// the forwarder; lock-free. It must outlive every Slot it handed out.
class DeferredWorkLimiter
{
public:
    /// One held slot; its release gives the slot back.
    class Slot
    {
    public:
        explicit Slot(DeferredWorkLimiter& limiter) noexcept
            : m_limiter(limiter)
        {
        }
        ~Slot() { m_limiter.inUse.fetch_sub(1, std::memory_order_acq_rel); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        DeferredWorkLimiter& m_limiter;
    };

    /// 0: no limit.
    explicit DeferredWorkLimiter(std::size_t slots) noexcept
        : capacity(slots)
    {
    }

    /// Null when every slot is taken; never goes above the capacity.
    std::shared_ptr<Slot> tryAcquire();

    const std::size_t capacity;
    std::atomic<std::size_t> inUse {0};
    std::atomic<uint64_t> rejectedTotal {0};
};

} // namespace portald::downstream
