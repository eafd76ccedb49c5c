// buildAgentLimits of agentLimits.cpp, called by httpStack.cpp.
#pragma once
// The per-agent request and in-flight byte caps, worked out once per start from
// the configuration for the HTTP stack's admission.

#include <cstdint>

#include <portald/module_config/portald_module_config.h>

namespace portald
{

struct AgentLimits
{
    std::uint64_t maxRequestsPerAgent {6};
    std::uint64_t maxInflightBytesPerAgent {0};
};

/// Each agent's share of the in-flight budget from the record, the decoded
/// body cap and the budget; warns where one agent could hold too much.
AgentLimits buildAgentLimits(const portald_module_config_t& record,
                             std::uint64_t maxDecodedBodySize,
                             std::uint64_t maxInflightBytes);

} // namespace portald
