// IAgentGroupSource: the download endpoint asks it, RegistryAgentGroupSource answers.
#pragma once
// The download endpoint's group source, declared beside the registry that
// implements it: the endpoints link the control plane, never the reverse.

#include <optional>
#include <string>

namespace portald::endpoints
{

/// The group selector an agent downloads its configuration under ("web", "web,db"), or nothing
/// when the agent's groups are not known.
class IAgentGroupSource
{
public:
    virtual ~IAgentGroupSource() = default;
    virtual std::optional<std::string> expectedSelectorFor(const std::string& agentId) const = 0;
};

} // namespace portald::endpoints
