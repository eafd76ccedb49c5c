// JwtRequestTokenVerifier: the agents' request tokens, read header first, then checked
// against the agent's key and the clock.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include <jwt_profile/canonicalAgentId.hpp>
#include <jwt_profile/compactParts.hpp>
#include <jwt_profile/secureBytes.hpp>
#include <jwt_profile/strictJsonObject.hpp>
#include <jwt_profile/timePolicy.hpp>

namespace jwt_profile::v1
{

/// Verifier of the agents' request tokens: HS256 under the agent key, typ
/// "kelto-agent+jwt", a lifetime of at most 60 seconds. Stateless.
class JwtRequestTokenVerifier
{
public:
    static constexpr std::array<JsonField, 3> kHeaderFields {{
        {"alg", JsonKind::String},
        {"kid", JsonKind::String},
        {"typ", JsonKind::String},
    }};
    static constexpr std::array<JsonField, 6> kPayloadFields {{
        {"exp", JsonKind::Integer},
        {"iat", JsonKind::Integer},
        {"iss", JsonKind::String},
        {"jti", JsonKind::String},
        {"nbf", JsonKind::Integer},
        {"sub", JsonKind::String},
    }};

    struct Parsed
    {
        CompactParts parts;
        std::optional<CanonicalAgentId> agent;
    };

    using Outcome = std::variant<CanonicalAgentId, VerifyError>;

    /// Splits the token and reads its header; 0 when out holds the agent id.
    static int parseUpToHeader(std::string_view token, Parsed& out);

    /// Checks signature, claims and time window; the agent id or why not.
    static Outcome verifyImpl(std::string_view token,
                              const SecureBytes& key,
                              const TimePolicy& policy,
                              std::chrono::system_clock::time_point now);
};

} // namespace jwt_profile::v1
