// ServerScanCoordinator: an agent paused, then waited free, within a timeout.
#include <holdings_sync/serverScanCoordinator.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace invsync::vd
{
namespace
{

/// No holder, or only the calling thread's own lane claim (a pause from inside its scan).
bool freeForCaller(const AgentInFlightRegistry& registry, const std::string& agentId)
{
    const auto it = registry.holders.find(agentId);
    return it == registry.holders.end() ||
           (it->second.kind == AgentInFlightRegistry::Holder::kExclusiveLane &&
            it->second.owner == std::this_thread::get_id());
}

} // namespace

ServerScanCoordinator::ServerScanCoordinator(std::shared_ptr<AgentInFlightRegistry> registry,
                                             int64_t pauseTimeoutSeconds)
    : m_registry(std::move(registry))
    , m_pauseTimeoutSeconds(pauseTimeoutSeconds)
{
    if (!m_registry)
    {
        throw std::invalid_argument("the scan coordinator needs an in-flight registry");
    }
}

bool ServerScanCoordinator::pauseAgent(const std::string& agentId, const std::string&)
{
    {
        std::lock_guard lock(m_registry->mutex);
        // Marked before waiting, so the lane claims no further work for this agent while its
        // current holders drain.
        m_registry->paused.insert(agentId);
    }
    {
        std::unique_lock lock(m_registry->mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_pauseTimeoutSeconds);
        // The predicate is tested before any sleep, so a free agent succeeds even with a timeout
        // of 0. On success the mark stays until resumeAgent.
        if (m_registry->released.wait_until(lock, deadline, [&] { return freeForCaller(*m_registry, agentId); }))
        {
            return true;
        }
    }
    {
        std::lock_guard lock(m_registry->mutex);
        m_registry->paused.erase(agentId);
    }
    // Lane workers passed over this agent's queued sessions during the pause; this makes them
    // search again.
    m_registry->notifyWaiters();
    return false;
}

void ServerScanCoordinator::resumeAgent(const std::string& agentId)
{
    {
        std::lock_guard lock(m_registry->mutex);
        m_registry->paused.erase(agentId);
    }
    m_registry->notifyWaiters();
}

} // namespace invsync::vd
