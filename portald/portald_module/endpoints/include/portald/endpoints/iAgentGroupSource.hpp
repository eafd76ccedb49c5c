#ifndef PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP
#define PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP

#include <optional>
#include <string>

namespace portald::endpoints
{

/// Which group selector an agent may download; safe from any thread.
class IAgentGroupSource
{
public:
    virtual ~IAgentGroupSource() = default;

    /// The agent's groups joined by ","; none when the agent is not known.
    virtual std::optional<std::string> expectedSelectorFor(const std::string& agentId) const = 0;
};

} // namespace portald::endpoints

#endif // PORTALD_ENDPOINTS_I_AGENT_GROUP_SOURCE_HPP
