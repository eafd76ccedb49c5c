// checkPortaldDelivery: whether the agent daemon's settings let an upgrade reach an agent.
#include "portaldDelivery.hpp"

#include "versionRules.hpp"

namespace job_registry::upgrade
{
namespace
{
bool belowFive(std::string_view version)
{
    return compareVersions(version, "v5.0.0", true) < 0;
}
} // namespace

DeliveryCheck checkPortaldDelivery(std::string_view agentVersion,
                                   std::string_view targetVersion,
                                   bool force,
                                   const PortaldSettings& settings)
{
    if (!agentVersion.empty() && belowFive(agentVersion))
    {
        if (settings.known && !settings.legacyEnabled)
        {
            return {UpgradeError::LegacyDeliveryDisabled, false};
        }
        if (!settings.known || targetVersion.empty() || belowFive(targetVersion))
        {
            return {};
        }
    }
    else if (targetVersion.empty() || belowFive(targetVersion) || !settings.known)
    {
        return {};
    }
    if (settings.verificationMode == 0 || settings.verificationMode == -1)
    {
        return {};
    }
    if (force)
    {
        return {UpgradeError::Success, true};
    }
    return {UpgradeError::VerificationModeNotNone, false};
}

} // namespace job_registry::upgrade
