// The enrollment token verifier: header with or without kid, payload members, signature, time.
#include <jwt_profile/enrollTokenVerifier.hpp>

#include <jwt_profile/base64Url.hpp>
#include <jwt_profile/canonicalAgentId.hpp>

#include "tokenChecks.hpp"

namespace jwt_profile::v1::enroll
{
namespace
{
// Verifies enrollment tokens in a fixed order: split, header, signature, claims, time window, jti.
// plainHeader and kidOfHeader parse the header against exact member tables, so a header fits at
// most one of them, which keeps tokens with and without a kid apart. peekKid reports the kid
// before any signature check, so its answer proves nothing about the token. verifyImpl and
// verifyWithKidImpl read the token afresh and share verifySignatureAndClaims.
constexpr std::string_view kAlgorithm = "HS256";
constexpr std::string_view kType = "kelto-enroll+jwt";
constexpr std::int64_t kMaxLifetimeSeconds = 60;
constexpr std::size_t kIdBytes = 16;

// These index the parsed claims and must follow the order of kPayloadFields, since values sit at
// their field's place in that table.
enum PayloadIndex
{
    kExp = 0,
    kIat = 1,
    kJti = 2,
    kNbf = 3,
};

// Header without kid: slots alg, typ; with kid: alg, kid, typ.
bool plainHeader(std::string_view headerPart)
{
    const auto header = base64UrlDecodeCanonical(headerPart);
    StrictJsonObject<2> fields;
    return header && StrictJsonObject<2>::parse(JwtEnrollTokenVerifier::kHeaderFields, *header, fields)
           && fields.texts[0] == kAlgorithm && fields.texts[1] == kType;
}

// Returns the kid as written, without judging its form; callers pass it to classifyKid.
std::optional<std::string> kidOfHeader(std::string_view headerPart)
{
    const auto header = base64UrlDecodeCanonical(headerPart);
    StrictJsonObject<3> fields;
    if (!header || !StrictJsonObject<3>::parse(JwtEnrollTokenVerifier::kKidHeaderFields, *header, fields)
        || fields.texts[0] != kAlgorithm || fields.texts[2] != kType)
    {
        return std::nullopt;
    }
    return std::move(fields.texts[1]);
}
} // namespace

KidKind JwtEnrollTokenVerifier::classifyKid(std::string_view kid)
{
    // The two forms cannot overlap: 16 bytes take 22 characters, while an agent id has at most 10.
    if (isCanonicalBase64UrlOf(kid, kIdBytes))
    {
        return KidKind::enrollmentToken;
    }
    if (CanonicalAgentId::fromCanonicalText(kid))
    {
        return KidKind::agentId;
    }
    return KidKind::none;
}

std::optional<PeekedKid> JwtEnrollTokenVerifier::peekKid(std::string_view token) noexcept
{
    // The decoding allocates strings and may throw; in a noexcept function an escaping exception
    // would end the process.
    try
    {
        CompactParts parts;
        if (!splitCompact(token, parts) || !isCanonicalBase64Url(parts.header))
        {
            return std::nullopt;
        }
        if (plainHeader(parts.header))
        {
            // Kind none with an empty kid means a valid header without a kid, which differs from
            // the empty optional for a refused token.
            return PeekedKid {};
        }
        auto kid = kidOfHeader(parts.header);
        if (!kid)
        {
            return std::nullopt;
        }
        const KidKind kind = classifyKid(*kid);
        // A kid of neither form must give no result, because returning kind none would make it
        // look like a token without a kid.
        if (kind == KidKind::none)
        {
            return std::nullopt;
        }
        return PeekedKid {kind, std::move(*kid)};
    }
    catch (...)
    {
        return std::nullopt;
    }
}

VerifyError JwtEnrollTokenVerifier::verifyImpl(std::string_view token,
                                               const SecureBytes& key,
                                               const TimePolicy& policy,
                                               std::chrono::system_clock::time_point now)
{
    CompactParts parts;
    if (!splitCompact(token, parts) || !plainHeader(parts.header))
    {
        return VerifyError::Malformed;
    }
    return verifySignatureAndClaims(parts, key, policy, now);
}

VerifyError JwtEnrollTokenVerifier::verifyWithKidImpl(std::string_view token,
                                                      std::string_view kid,
                                                      const SecureBytes& key,
                                                      const TimePolicy& policy,
                                                      std::chrono::system_clock::time_point now)
{
    CompactParts parts;
    if (!splitCompact(token, parts))
    {
        return VerifyError::Malformed;
    }
    const auto headerKid = kidOfHeader(parts.header);
    if (!headerKid || *headerKid != kid || classifyKid(kid) == KidKind::none)
    {
        return VerifyError::Malformed;
    }
    return verifySignatureAndClaims(parts, key, policy, now);
}

VerifyError JwtEnrollTokenVerifier::verifySignatureAndClaims(const CompactParts& parts,
                                                             const SecureBytes& key,
                                                             const TimePolicy& policy,
                                                             std::chrono::system_clock::time_point now)
{
    // The signature is checked before the payload is decoded, so claims are read only from a token
    // signed with this key.
    if (key.size() != kSignatureBytes || !detail::signatureMatches(parts, key))
    {
        return VerifyError::BadSignature;
    }
    // The strict reader refuses bytes above 127 itself.
    const auto payload = base64UrlDecodeCanonical(parts.payload);
    StrictJsonObject<4> claims;
    if (!payload || !StrictJsonObject<4>::parse(kPayloadFields, *payload, claims))
    {
        return VerifyError::Malformed;
    }
    const std::int64_t iat = claims.integers[kIat];
    const std::int64_t exp = claims.integers[kExp];
    // With iat 1000, an exp of 1060 passes, while 1000 and 1061 are refused. The parser yields no
    // negative numbers and exp <= iat is tested first, so the subtraction cannot overflow.
    if (claims.integers[kNbf] != iat || exp <= iat || exp - iat > kMaxLifetimeSeconds)
    {
        return VerifyError::Malformed;
    }
    const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (!detail::withinWindow(iat, exp, policy, nowNs / 1'000'000'000))
    {
        return VerifyError::Stale;
    }
    // Checked after the window, so an expired token with a bad jti is reported as Stale, not
    // Malformed.
    if (!isCanonicalBase64UrlOf(claims.texts[kJti], kIdBytes))
    {
        return VerifyError::Malformed;
    }
    return VerifyError::None;
}

} // namespace jwt_profile::v1::enroll
