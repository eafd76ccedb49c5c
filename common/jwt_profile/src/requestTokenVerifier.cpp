// JwtRequestTokenVerifier: the header and kid read first, then payload, signature and clock.
#include <jwt_profile/requestTokenVerifier.hpp>

#include <jwt_profile/base64Url.hpp>

#include "tokenChecks.hpp"

namespace jwt_profile::v1
{
namespace
{
// Verifies agent request tokens. parseUpToHeader needs no key and yields the agent id named by the
// kid, so a key can be looked up from it; that id is unproven until verifyImpl succeeds.
// verifyImpl parses the header again itself, then checks signature, claims, identity, lifetime,
// time window and jti, and the first failure decides the error returned.
constexpr std::string_view kAlgorithm = "HS256";
constexpr std::string_view kType = "kelto-agent+jwt";
constexpr std::string_view kIssuerPrefix = "kelto-agent/";
constexpr std::int64_t kMaxLifetimeSeconds = 60;
constexpr std::size_t kJtiBytes = 16;

// Both enums must follow the order of the field tables in the class, because parsed values are
// stored by table index.
enum HeaderIndex
{
    kAlg = 0,
    kKid = 1,
    kTyp = 2,
};

enum PayloadIndex
{
    kExp = 0,
    kIat = 1,
    kIss = 2,
    kJti = 3,
    kNbf = 4,
    kSub = 5,
};
} // namespace

int JwtRequestTokenVerifier::parseUpToHeader(std::string_view token, Parsed& out)
{
    // Cleared first, so a reused out never keeps the agent of an earlier token after a failure;
    // parts is written only on success.
    out.agent.reset();
    CompactParts parts;
    if (!splitCompact(token, parts))
    {
        return 1;
    }
    const auto header = base64UrlDecodeCanonical(parts.header);
    StrictJsonObject<3> fields;
    if (!header || !StrictJsonObject<3>::parse(kHeaderFields, *header, fields))
    {
        return 1;
    }
    if (fields.texts[kAlg] != kAlgorithm || fields.texts[kTyp] != kType)
    {
        return 1;
    }
    auto agent = CanonicalAgentId::fromCanonicalText(fields.texts[kKid]);
    if (!agent)
    {
        return 1;
    }
    out.parts = parts;
    out.agent = std::move(agent);
    return 0;
}

JwtRequestTokenVerifier::Outcome JwtRequestTokenVerifier::verifyImpl(std::string_view token,
                                                                     const SecureBytes& key,
                                                                     const TimePolicy& policy,
                                                                     std::chrono::system_clock::time_point now)
{
    Parsed parsed;
    if (parseUpToHeader(token, parsed) != 0)
    {
        return VerifyError::Malformed;
    }
    if (key.size() != kSignatureBytes || !detail::signatureMatches(parsed.parts, key))
    {
        return VerifyError::BadSignature;
    }
    const auto payload = base64UrlDecodeCanonical(parsed.parts.payload);
    StrictJsonObject<6> claims;
    if (!payload || !StrictJsonObject<6>::parse(kPayloadFields, *payload, claims))
    {
        return VerifyError::Malformed;
    }
    const std::string& kid = parsed.agent->text;
    const std::string& issuer = claims.texts[kIss];
    // For kid "007" the sub must be "007" and the issuer "kelto-agent/007", 12 + 3 characters. The
    // length test comes first, so the later substr calls stay within the issuer and cannot throw.
    if (claims.texts[kSub] != kid || issuer.size() != kIssuerPrefix.size() + kid.size()
        || std::string_view(issuer).substr(0, kIssuerPrefix.size()) != kIssuerPrefix
        || std::string_view(issuer).substr(kIssuerPrefix.size()) != kid)
    {
        return VerifyError::IdentityMismatch;
    }
    const std::int64_t iat = claims.integers[kIat];
    const std::int64_t exp = claims.integers[kExp];
    // nbf must equal iat, and the lifetime runs from 1 to 60 seconds. Both values are
    // non-negative, so the difference cannot overflow.
    if (claims.integers[kNbf] != iat || iat >= exp || exp - iat > kMaxLifetimeSeconds)
    {
        return VerifyError::Malformed;
    }
    const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (!detail::withinWindow(iat, exp, policy, nowNs / 1'000'000'000))
    {
        return VerifyError::Stale;
    }
    if (!isCanonicalBase64UrlOf(claims.texts[kJti], kJtiBytes))
    {
        return VerifyError::Malformed;
    }
    // The id comes from the header, and by now the signature covers it and the claims agree with
    // it.
    return std::move(*parsed.agent);
}

} // namespace jwt_profile::v1
