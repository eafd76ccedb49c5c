// The verifier of enrollment tokens: their header, payload, HMAC key and time window.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <jwt_profile/compactParts.hpp>
#include <jwt_profile/secureBytes.hpp>
#include <jwt_profile/strictJsonObject.hpp>
#include <jwt_profile/timePolicy.hpp>

namespace jwt_profile::v1::enroll
{

/// What a bearer token's "kid" names.
enum class KidKind : int
{
    none = 0,
    enrollmentToken = 1,
    agentId = 2,
};

struct PeekedKid
{
    KidKind kind {KidKind::none};
    std::string kid;
};

/// Verifier of enrollment tokens: HS256, typ "kelto-enroll+jwt", signed with
/// the password-derived key (no kid) or an enrollment token's key (kid = the
/// token id); a kid naming an agent marks a re-enrollment token. Stateless.
class JwtEnrollTokenVerifier
{
public:
    static constexpr std::array<JsonField, 2> kHeaderFields {{
        {"alg", JsonKind::String},
        {"typ", JsonKind::String},
    }};
    static constexpr std::array<JsonField, 3> kKidHeaderFields {{
        {"alg", JsonKind::String},
        {"kid", JsonKind::String},
        {"typ", JsonKind::String},
    }};
    static constexpr std::array<JsonField, 4> kPayloadFields {{
        {"exp", JsonKind::Integer},
        {"iat", JsonKind::Integer},
        {"jti", JsonKind::String},
        {"nbf", JsonKind::Integer},
    }};

    /// A token id is the canonical base64url of 16 bytes; an agent id is the
    /// canonical agent id text ("007", "1234").
    static KidKind classifyKid(std::string_view kid);

    /// Reads the header only, never verifies; none for a token of another profile.
    static std::optional<PeekedKid> peekKid(std::string_view token) noexcept;

    /// A password-derived token (header without kid).
    static VerifyError verifyImpl(std::string_view token,
                                  const SecureBytes& key,
                                  const TimePolicy& policy,
                                  std::chrono::system_clock::time_point now);

    /// A token whose header kid equals the expected one.
    static VerifyError verifyWithKidImpl(std::string_view token,
                                         std::string_view kid,
                                         const SecureBytes& key,
                                         const TimePolicy& policy,
                                         std::chrono::system_clock::time_point now);

    static VerifyError verifySignatureAndClaims(const CompactParts& parts,
                                                const SecureBytes& key,
                                                const TimePolicy& policy,
                                                std::chrono::system_clock::time_point now);
};

} // namespace jwt_profile::v1::enroll
