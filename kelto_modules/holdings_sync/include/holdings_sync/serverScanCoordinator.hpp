// ServerScanCoordinator, the scanner's pause of an agent's inventory work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <flaw_scanner/vdSync.hpp>

#include <holdings_sync/agentInFlightRegistry.hpp>

namespace invsync::vd
{

/// Lets the scanner keep the module's work away from an agent, through the
/// in-flight registry shared with the lane and the sync pipeline.
class ServerScanCoordinator final : public vd_sync::IScanCoordinator
{
public:
    ServerScanCoordinator(std::shared_ptr<AgentInFlightRegistry> registry, int64_t pauseTimeoutSeconds);

    /// True once the agent is paused and free (or held by the calling lane worker);
    /// false after the timeout, with the pause withdrawn.
    bool pauseAgent(const std::string& agentId, const std::string& reason) override;
    /// One resume lifts every pause of the agent.
    void resumeAgent(const std::string& agentId) override;

private:
    std::shared_ptr<AgentInFlightRegistry> m_registry;
    int64_t m_pauseTimeoutSeconds;
};

} // namespace invsync::vd
