// RegistryAgentGroupSource, built by the facade for the download endpoint.
#pragma once
// The download route's view of agents' groups, read from the control registry.

#include <memory>

#include <portald/control/agentRegistry.hpp>
#include <portald/control/iAgentGroupSource.hpp>

namespace portald::control
{

/// Answers from the groups the database daemon last reported on "/control".
class RegistryAgentGroupSource : public endpoints::IAgentGroupSource
{
public:
    /// A null registry never answers.
    explicit RegistryAgentGroupSource(std::shared_ptr<const AgentRegistry> registry);

    std::optional<std::string> expectedSelectorFor(const std::string& agentId) const override;

private:
    std::shared_ptr<const AgentRegistry> m_registry;
};

} // namespace portald::control
