// AuthMiddleware of authMiddleware.cpp, built by the facade and called by the auth gateway.
#pragma once
// The agent request authenticator the auth gateway calls for every agent route.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <portald/auth/agentKeystore.hpp>
#include <portald/auth/authConfig.hpp>
#include <portald/auth/authError.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::auth
{

/// Checks one agent request's protocol version and bearer token against the
/// agent key table. Immutable apart from the refused-address throttle.
class AuthMiddleware
{
public:
    /// The authenticated agent's canonical id text, or why the request is refused.
    using Outcome = std::variant<std::string, AuthError>;

    AuthMiddleware(AuthConfig config,
                   std::shared_ptr<IAgentKeystore> keystore,
                   common::SteadyClock clock = common::steadyNowNs);

    /// Header values raw (empty when absent), the peer address plain (no
    /// brackets, no port), now in Unix seconds. Never throws.
    Outcome authenticate(std::string_view protocolVersion,
                         std::string_view authorization,
                         std::string_view peerAddress,
                         std::int64_t nowSeconds) const noexcept;

    const AuthConfig& config() const { return m_config; }

private:
    Outcome check(std::string_view protocolVersion,
                  std::string_view authorization,
                  std::string_view peerAddress,
                  std::int64_t nowSeconds) const;
    void reportRefusedAddress(const std::string& agent, std::string_view peerAddress) const;

    const AuthConfig m_config;
    const std::shared_ptr<IAgentKeystore> m_keystore;
    mutable common::LogThrottle m_refusedAddresses;
};

} // namespace portald::auth
