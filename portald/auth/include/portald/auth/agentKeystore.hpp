// IAgentKeystore: implemented by Keystore, called by AuthMiddleware, faked by its tests.
#pragma once
// The keystore interface between the auth middleware and its key table, so tests
// can give the middleware a table of their own.

#include <cstdint>
#include <optional>
#include <string_view>

#include <jwt_profile/secureBytes.hpp>

namespace portald::auth
{

/// One agent's answer: its key (32 bytes, or empty when the key file's key is
/// unusable) and whether its address rule admits the peer.
struct AgentKeyMatch
{
    jwt_profile::v1::SecureBytes key;
    bool addressAllowed {false};
};

/// The module's key lookup by agent number and peer address.
class IAgentKeystore
{
public:
    virtual ~IAgentKeystore() = default;

    /// None when the agent is unknown.
    virtual std::optional<AgentKeyMatch> lookup(std::uint32_t agentId, std::string_view peerAddress) const = 0;
};

} // namespace portald::auth
