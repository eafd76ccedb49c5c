// Hands out the forwarder's deferred-work slots with a compare-and-swap, so the
// count never passes the capacity under concurrent requests.
#include "portald/downstream/deferredWorkLimiter.hpp"

namespace portald::downstream
{

std::shared_ptr<DeferredWorkLimiter::Slot> DeferredWorkLimiter::tryAcquire()
{
    if (capacity == 0)
    {
        inUse.fetch_add(1, std::memory_order_acq_rel);
    }
    else
    {
        auto current = inUse.load(std::memory_order_acquire);
        do
        {
            if (current >= capacity)
            {
                return nullptr;
            }
        } while (!inUse.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
    }
    try
    {
        return std::make_shared<Slot>(*this);
    }
    catch (...)
    {
        inUse.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
}

} // namespace portald::downstream
