// Turns an agent's groups in the control registry into the selector the download
// endpoint expects in its request.
#include <portald/control/registryAgentGroupSource.hpp>

#include <text/decimal.hpp>

#include "groupKey.hpp"

namespace portald::control
{

RegistryAgentGroupSource::RegistryAgentGroupSource(std::shared_ptr<const AgentRegistry> registry)
    : m_registry(std::move(registry))
{
}

std::optional<std::string> RegistryAgentGroupSource::expectedSelectorFor(const std::string& agentId) const
{
    if (!m_registry)
    {
        return std::nullopt;
    }
    const auto id = common::parseDecimalUint32(agentId);
    if (!id)
    {
        return std::nullopt;
    }
    const auto entry = m_registry->get(*id);
    if (!entry || entry->groupsReadAt == 0)
    {
        return std::nullopt;
    }
    // An agent in no group downloads the default group's files.
    const auto joined = groupKey(entry->groups);
    return joined.empty() ? std::string("default") : joined;
}

} // namespace portald::control
