// Derives each agent's share of the in-flight budget and warns at start when the
// configured figures let one agent take the whole budget.
#include "agentLimits.hpp"

#include <algorithm>

#include "moduleLog.hpp"

namespace portald
{

AgentLimits buildAgentLimits(const portald_module_config_t& record,
                             std::uint64_t maxDecodedBodySize,
                             std::uint64_t maxInflightBytes)
{
    AgentLimits limits;
    if (record.max_requests_per_agent > 0)
    {
        limits.maxRequestsPerAgent = static_cast<std::uint64_t>(record.max_requests_per_agent);
    }
    const std::uint64_t decoded = maxDecodedBodySize;
    const std::uint64_t budget = maxInflightBytes;
    if (record.max_inflight_bytes_per_agent > 0)
    {
        limits.maxInflightBytesPerAgent = static_cast<std::uint64_t>(record.max_inflight_bytes_per_agent);
        // Below one decoded body an agent could never be admitted with a full-size request.
        if (limits.maxInflightBytesPerAgent < decoded)
        {
            Log::warning(communicationLogger(),
                         "'portald.max_inflight_bytes_per_agent' (%zu) is below 'portald.auth_max_decoded_body_size' "
                         "(%zu); using %zu.",
                         KELTO_LOG_SITE, static_cast<std::size_t>(limits.maxInflightBytesPerAgent),
                         static_cast<std::size_t>(decoded), static_cast<std::size_t>(decoded));
            limits.maxInflightBytesPerAgent = decoded;
        }
    }
    else
    {
        // Unset: half the budget, so that no single agent starves the others by default.
        limits.maxInflightBytesPerAgent = std::max(decoded, budget / 2);
    }
    if (limits.maxInflightBytesPerAgent >= budget)
    {
        if (decoded >= budget)
        {
            Log::warning(communicationLogger(),
                         "'portald.auth_max_decoded_body_size' (%zu) is not below 'portald.max_inflight_bytes' (%zu): "
                         "one agent can hold the whole in-flight budget.",
                         KELTO_LOG_SITE, static_cast<std::size_t>(decoded), static_cast<std::size_t>(budget));
        }
        else
        {
            Log::warning(communicationLogger(),
                         "'portald.max_inflight_bytes_per_agent' (%zu) is not below 'portald.max_inflight_bytes' (%zu): "
                         "one agent can hold the whole in-flight budget.",
                         KELTO_LOG_SITE, static_cast<std::size_t>(limits.maxInflightBytesPerAgent),
                         static_cast<std::size_t>(budget));
        }
    }
    return limits;
}

} // namespace portald
