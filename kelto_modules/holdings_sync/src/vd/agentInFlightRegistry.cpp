// AgentInFlightRegistry: holders, release listeners and the free check.
#include <holdings_sync/agentInFlightRegistry.hpp>

namespace invsync::vd
{

void AgentInFlightRegistry::addReleaseListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex);
    m_listeners.push_back(std::move(listener));
}

// Listeners run on a copy with the mutex released: VdScanLane's listener takes the lane mutex, and
// tryEnqueue locks the registry while holding that one, so calling them under the lock could
// deadlock.
void AgentInFlightRegistry::notifyWaiters()
{
    released.notify_all();
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners)
    {
        listener();
    }
}

bool AgentInFlightRegistry::isFree(const std::string& agentId)
{
    std::lock_guard lock(mutex);
    return !paused.contains(agentId) && !holders.contains(agentId);
}

} // namespace invsync::vd
