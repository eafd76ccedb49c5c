// The agent daemon's settings that decide whether an upgrade task can reach an agent.
#pragma once

#include <cstdint>
#include <string_view>

#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

// The agent-communication daemon's settings that decide whether an upgrade task can reach an agent.
struct PortaldSettings
{
    bool known {false};
    bool legacyEnabled {false};
    // 0 none, -1 unset, any other value verifies.
    std::int32_t verificationMode {-1};
};

struct DeliveryCheck
{
    UpgradeError error {UpgradeError::Success};
    bool acceptedRisk {false};
};

DeliveryCheck checkPortaldDelivery(std::string_view agentVersion,
                                   std::string_view targetVersion,
                                   bool force,
                                   const PortaldSettings& settings);

} // namespace job_registry::upgrade
