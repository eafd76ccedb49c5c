// Authenticates an agent request: the protocol-version header, the bearer token
// verified with the agent's key from the keystore and its address rule; refused
// addresses are logged throttled.
#include <portald/auth/authMiddleware.hpp>

#include <chrono>
#include <limits>

#include <jwt_profile/requestTokenVerifier.hpp>
#include <module_log/moduleLog.hpp>

#include <line_format/logText.hpp>

namespace portald::auth
{
namespace
{
using jwt_profile::v1::JwtRequestTokenVerifier;

// Decides whether a request comes from the agent it names, answering with the agent id text or an
// AuthError. authenticate wraps check, which goes from header tests to parsing the token, looking
// up the key and address rule, and last to verifying the token; the first failure ends it. Until
// then the parsed id serves only to select the key and to label the refusal log.
const Log::LogFn& logger()
{
    static const Log::LogFn fn("kelto-manager-portald:auth");
    return fn;
}

constexpr std::string_view kBearer = "bearer ";

// Folds only ASCII letters, so the result does not depend on the locale. The size test refuses a
// scheme without a token ("Bearer " is 7 characters, so 8 are needed) and keeps the indexing in
// range.
bool hasBearerScheme(std::string_view authorization)
{
    if (authorization.size() <= kBearer.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < kBearer.size(); ++i)
    {
        char c = authorization[i];
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kBearer[i])
        {
            return false;
        }
    }
    return true;
}

std::chrono::system_clock::time_point toTimePoint(std::int64_t seconds)
{
    // Out-of-range times are clamped; the verifier refuses them as stale.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    // The limit is 9,223,372,036 seconds, the most a signed 64-bit nanosecond count can hold; on a
    // clock with nanosecond ticks a larger value would overflow in the conversion.
    const std::int64_t clamped = seconds > kLimit ? kLimit : (seconds < -kLimit ? -kLimit : seconds);
    return std::chrono::system_clock::time_point(std::chrono::seconds(clamped));
}
} // namespace

AuthMiddleware::AuthMiddleware(AuthConfig config, std::shared_ptr<IAgentKeystore> keystore, common::SteadyClock clock)
    : m_config(std::move(config))
    , m_keystore(std::move(keystore))
    , m_refusedAddresses(common::LogThrottle::kDefaultIntervalNs, std::move(clock))
{
}

AuthMiddleware::Outcome AuthMiddleware::authenticate(std::string_view protocolVersion,
                                                     std::string_view authorization,
                                                     std::string_view peerAddress,
                                                     std::int64_t nowSeconds) const noexcept
{
    try
    {
        return check(protocolVersion, authorization, peerAddress, nowSeconds);
    }
    catch (...)
    {
        // An exception leaving this noexcept function would end the process, so one thrown by the
        // lookup or an allocation becomes a refusal.
        return AuthError::InvalidToken;
    }
}

AuthMiddleware::Outcome AuthMiddleware::check(std::string_view protocolVersion,
                                              std::string_view authorization,
                                              std::string_view peerAddress,
                                              std::int64_t nowSeconds) const
{
    // The version is judged before the credentials, so a request with both wrong gets a 400 and
    // not a 401.
    if (protocolVersion.empty())
    {
        return AuthError::MissingProtocolVersion;
    }
    if (protocolVersion != m_config.protocolVersion)
    {
        return AuthError::UnsupportedProtocolVersion;
    }
    if (authorization.empty())
    {
        return AuthError::MissingAuthorization;
    }
    if (!hasBearerScheme(authorization))
    {
        return AuthError::MalformedAuthorization;
    }
    const auto token = authorization.substr(kBearer.size());

    JwtRequestTokenVerifier::Parsed parsed;
    // A parsed token without an agent id is refused here, because the lines below dereference it.
    if (JwtRequestTokenVerifier::parseUpToHeader(token, parsed) != 0 || !parsed.agent)
    {
        return AuthError::InvalidToken;
    }
    if (!m_keystore)
    {
        return AuthError::UnknownAgent;
    }
    auto match = m_keystore->lookup(parsed.agent->number, peerAddress);
    if (!match)
    {
        return AuthError::UnknownAgent;
    }
    // readKeyFile enters an agent whose key did not decode with an empty key; such an agent stops
    // here, and only a key of the exact length reaches the verifier.
    if (match->key.size() != jwt_profile::v1::kSignatureBytes)
    {
        return AuthError::MissingKey;
    }
    // Runs before the token is verified, so the id in the log is the one the token claims.
    if (!match->addressAllowed)
    {
        reportRefusedAddress(parsed.agent->text, peerAddress);
        return AuthError::AddressNotAllowed;
    }
    // The key leaves the lookup's answer at once; both are wiped on release.
    const jwt_profile::v1::SecureBytes key = std::move(match->key);
    match.reset();

    JwtRequestTokenVerifier::Outcome verdict = jwt_profile::v1::VerifyError::Malformed;
    try
    {
        verdict = JwtRequestTokenVerifier::verifyImpl(token, key, m_config.timePolicy, toTimePoint(nowSeconds));
    }
    catch (...)
    {
        // toAuthError turns this into InvalidToken, so a throwing verifier refuses the request.
        verdict = jwt_profile::v1::VerifyError::Malformed;
    }
    if (const auto* error = std::get_if<jwt_profile::v1::VerifyError>(&verdict))
    {
        return toAuthError(*error);
    }
    return std::move(parsed.agent->text);
}

void AuthMiddleware::reportRefusedAddress(const std::string& agent, std::string_view peerAddress) const
{
    // Recorded before the test for a log function, so refusals are counted without one as well; a
    // report that falls due then is dropped.
    const auto report = m_refusedAddresses.record();
    if (!report.report || !Log::hasLogFunction())
    {
        return;
    }
    const std::string peer = common::boundedLogText(peerAddress);
    Log::info(logger(),
              "Rejected %llu request(s) %s coming from an address the agent is not registered with (most recently "
              "agent '%s' from '%.*s'). client.keys restricts that agent to a fixed address; re-enroll it with the "
              "address it actually connects from, or with 'any' if that address changes or the agent reaches the "
              "manager through a load balancer.",
              KELTO_LOG_SITE,
              static_cast<unsigned long long>(report.occurrences),
              report.windowText().c_str(),
              agent.c_str(),
              static_cast<int>(peer.size()),
              peer.data());
}

} // namespace portald::auth
