// isCanonicalAgentId over the token profile's canonical agent id.
#include <holdings_sync/agentId.hpp>

#include <jwt_profile/canonicalAgentId.hpp>

namespace invsync::common
{

bool isCanonicalAgentId(std::string_view text)
{
    return jwt_profile::v1::CanonicalAgentId::fromCanonicalText(text).has_value();
}

} // namespace invsync::common
