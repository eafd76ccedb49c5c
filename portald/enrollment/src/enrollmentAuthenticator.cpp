// Judges an enrollment's credential: the password bearer (HS256 with the key
// from the password file), an enrollment token from the token store, or a
// re-enrollment token against the agent's key, passed on to the daemon.
#include <portald/enrollment/enrollmentAuthenticator.hpp>

#include <chrono>

#include <jwt_profile/enrollTokenVerifier.hpp>
#include <portald/auth/passwordKeySource.hpp>
#include <portald/auth/tokenKeySource.hpp>
#include <portald/enrollment/reenrollKeys.hpp>

namespace portald::enrollment
{
namespace
{
using jwt_profile::v1::VerifyError;
using jwt_profile::v1::enroll::JwtEnrollTokenVerifier;
using jwt_profile::v1::enroll::KidKind;

// Lower case, with the space included: bearerToken() lowers only the header's letters before
// comparing.
constexpr std::string_view kBearerPrefix = "bearer ";

// Converts the request's time for the verifiers.
std::chrono::system_clock::time_point timeOf(std::int64_t seconds)
{
    // Seconds beyond what nanoseconds hold are clamped: the window check refuses them.
    constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000'000;
    // The limit works out at 9223372036 seconds, so 10000000000 becomes 9223372036 and its
    // negative becomes -9223372036, instead of overflowing in the conversion below.
    const std::int64_t clamped = seconds > kMaxSeconds ? kMaxSeconds : (seconds < -kMaxSeconds ? -kMaxSeconds : seconds);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(clamped)));
}

// Turns any exception from a verifier into a refusal. It also guarantees that callers get past the
// call and reach the line that wipes their key.
template<typename Verify>
VerifyError guarded(Verify verify)
{
    try
    {
        return verify();
    }
    catch (...)
    {
        return VerifyError::Malformed;
    }
}
} // namespace

// Returns a view into the header, which must outlive it. At least one character has to follow the
// prefix: "Bearer x" gives "x", while "Bearer " gives none. Nothing is trimmed, so a second space
// would become part of the token.
std::optional<std::string_view> bearerToken(std::string_view authorization)
{
    if (authorization.size() <= kBearerPrefix.size())
    {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kBearerPrefix.size(); ++i)
    {
        char c = authorization[i];
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kBearerPrefix[i])
        {
            return std::nullopt;
        }
    }
    return authorization.substr(kBearerPrefix.size());
}

// Reads the kind of the kid without checking any signature, so a true result says what the token
// claims to be, not that it is valid.
bool isReenrollment(std::string_view authorization)
{
    const auto token = bearerToken(authorization);
    const auto peeked = token ? JwtEnrollTokenVerifier::peekKid(*token) : std::nullopt;
    return peeked && peeked->kind == KidKind::agentId;
}

// Each key source may be null. A missing password source then refuses with
// EnrollmentKeyUnavailable, a missing token source with TokenUnknown, and missing re-enrollment
// keys leave the credential unverified for the daemon to judge.
EnrollmentAuthenticator::EnrollmentAuthenticator(EnrollmentAuthConfig config,
                                                 std::shared_ptr<auth::PasswordKeySource> passwordKeys,
                                                 std::shared_ptr<auth::TokenKeySource> tokenKeys,
                                                 std::shared_ptr<ReenrollKeys> reenrollKeys)
    : m_config(std::move(config))
    , m_passwordKeys(std::move(passwordKeys))
    , m_tokenKeys(std::move(tokenKeys))
    , m_reenrollKeys(std::move(reenrollKeys))
{
}

// Checks the protocol version and body size first, so those errors win over a bad credential. The
// kid in the bearer then picks the path, and a header without a recognised kid falls through to
// the password rule.
EnrollmentAuthResult EnrollmentAuthenticator::authenticate(std::string_view protocolVersion,
                                                           std::string_view authorization,
                                                           std::uint64_t bodySize,
                                                           std::int64_t nowSeconds) const
{
    if (protocolVersion.empty())
    {
        return auth::AuthError::MissingProtocolVersion;
    }
    if (protocolVersion != m_config.protocolVersion)
    {
        return auth::AuthError::UnsupportedProtocolVersion;
    }
    // The limit itself is allowed: a body of exactly maxBodyBytes passes.
    if (bodySize > m_config.maxBodyBytes)
    {
        return auth::AuthError::BodyTooLarge;
    }
    // Comes before the passwordRequired test, so a bearer naming a token or an agent is judged by
    // its own key even where no password is needed; if it fails, it is refused rather than granted
    // as an anonymous request.
    if (const auto token = bearerToken(authorization))
    {
        if (const auto peeked = JwtEnrollTokenVerifier::peekKid(*token))
        {
            if (peeked->kind == KidKind::enrollmentToken)
            {
                return authenticateToken(peeked->kid, *token, nowSeconds);
            }
            if (peeked->kind == KidKind::agentId)
            {
                return authenticateReenroll(peeked->kid, *token, nowSeconds);
            }
        }
    }
    if (m_config.passwordRequired)
    {
        return authenticatePassword(authorization, nowSeconds);
    }
    return EnrollmentGrant {};
}

// Decides from the headers alone where that is possible. None means that there is no decision yet,
// not a refusal, and the caller still has to run the full authenticate(). Errors found here are
// returned as final outcomes.
std::optional<EnrollmentAuthResult> EnrollmentAuthenticator::authenticateHead(std::string_view protocolVersion,
                                                                              std::string_view authorization,
                                                                              std::int64_t nowSeconds) const
{
    const auto token = bearerToken(authorization);
    const auto peeked = token ? JwtEnrollTokenVerifier::peekKid(*token) : std::nullopt;
    const KidKind kind = peeked ? peeked->kind : KidKind::none;
    // In these two cases no key held here could prove the request: either there are no agent keys
    // to judge by, or no credential is demanded.
    if ((kind == KidKind::agentId && !m_reenrollKeys)
        || (kind == KidKind::none && !m_config.passwordRequired))
    {
        return std::nullopt;
    }
    // The body's size is the route's to bound at the head.
    auto outcome = authenticate(protocolVersion, authorization, 0, nowSeconds);
    // An unverified credential means that the agent's key couldn't settle the matter, so it isn't
    // reported as accepted at the head.
    if (const auto* reenroll = std::get_if<ReenrollCredential>(&outcome); reenroll != nullptr && !reenroll->verified)
    {
        return std::nullopt;
    }
    return outcome;
}

// The order of the checks picks the error: an empty header is missing, one without a bearer is
// malformed, and only then is the key asked for.
EnrollmentAuthResult EnrollmentAuthenticator::authenticatePassword(std::string_view authorization,
                                                                   std::int64_t nowSeconds) const
{
    if (authorization.empty())
    {
        return auth::AuthError::MissingAuthorization;
    }
    const auto token = bearerToken(authorization);
    if (!token)
    {
        return auth::AuthError::MalformedAuthorization;
    }
    auto key = m_passwordKeys ? m_passwordKeys->currentKey() : std::nullopt;
    if (!key)
    {
        return auth::AuthError::EnrollmentKeyUnavailable;
    }
    const VerifyError result = guarded(
        [&] { return JwtEnrollTokenVerifier::verifyImpl(*token, *key, m_config.timePolicy, timeOf(nowSeconds)); });
    // Wiped before the result is looked at, so the key is cleared on success and refusal alike.
    key->wipe();
    if (result != VerifyError::None)
    {
        return auth::toAuthError(result);
    }
    // No token id goes with a password. The second value is fixed at true here, where
    // authenticateToken() derives it from the token's exhausted state.
    return EnrollmentGrant {std::nullopt, true};
}

// Returns a credential for the daemon in two cases, told apart by its verified flag: the signature
// matched, or the key couldn't decide. The other judgements refuse the request here, without
// asking the daemon.
EnrollmentAuthResult EnrollmentAuthenticator::authenticateReenroll(std::string_view kid,
                                                                   std::string_view token,
                                                                   std::int64_t nowSeconds) const
{
    ReenrollCredential credential {std::string(kid), std::string(token)};
    if (!m_reenrollKeys)
    {
        return credential;
    }
    switch (m_reenrollKeys->judge(kid, token, nowSeconds))
    {
        case ReenrollJudgement::Verified: credential.verified = true; return credential;
        case ReenrollJudgement::Forged: return auth::AuthError::InvalidSignature;
        case ReenrollJudgement::Stale: return auth::AuthError::StaleToken;
        case ReenrollJudgement::NoCredential: return auth::AuthError::UnknownAgent;
        // Not an error: the key isn't known yet or is too old to refuse by, so the credential goes
        // on with verified still false.
        case ReenrollJudgement::Unjudged: break;
    }
    return credential;
}

EnrollmentAuthResult EnrollmentAuthenticator::authenticateToken(std::string_view kid,
                                                                std::string_view token,
                                                                std::int64_t nowSeconds) const
{
    if (!m_tokenKeys)
    {
        return auth::AuthError::TokenUnknown;
    }
    auto entry = m_tokenKeys->lookup(kid);
    // The store is asked to reload only after a miss, so a token added since the last load can be
    // found without a reload for each request. The second lookup is needed because the first
    // result is still empty.
    if (!entry && m_tokenKeys->reloadIfMissing(kid))
    {
        entry = m_tokenKeys->lookup(kid);
    }
    if (!entry)
    {
        return auth::AuthError::TokenUnknown;
    }
    // The signature is checked before expiry and revocation, so those states are told only to a
    // sender whose token verifies.
    const VerifyError result = guarded(
        [&] {
            return JwtEnrollTokenVerifier::verifyWithKidImpl(
                token, kid, entry->key, m_config.timePolicy, timeOf(nowSeconds));
        });
    entry->key.wipe();
    if (result != VerifyError::None)
    {
        return auth::toAuthError(result);
    }
    // The expiry second itself is already too late: with expires at 1000, a request at 999 passes
    // and one at 1000 is refused. A token both expired and revoked is reported as expired.
    if (nowSeconds >= entry->expires)
    {
        return auth::AuthError::TokenExpired;
    }
    if (entry->revoked)
    {
        return auth::AuthError::TokenRevoked;
    }
    // An exhausted token isn't refused here; the grant carries its id and a false flag, leaving
    // the decision to the code that receives it.
    return EnrollmentGrant {std::string(kid), !entry->exhausted};
}

} // namespace portald::enrollment
