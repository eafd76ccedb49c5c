#ifndef PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP
#define PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP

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

#endif // PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP
