// Enrollment over HTTPS: the credential sources, the enrollment daemon's client
// and the rate gates of /enroll.
#include <kelto_paths/kelto_paths.h>
#include <portald/endpoints/rateGate.hpp>
#include <portald/enrollment/enrollmentConfig.hpp>
#include <portald/enrollment/reenrollKeys.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{
namespace
{
constexpr const char* kEnrollVerifiedLabel = "POST /enroll (verified credential)";
constexpr const char* kEnrollUnverifiedLabel = "POST /enroll (unverified: re-enrollment, no credential or spent token)";
constexpr const char* kEnrollReenrollmentLabel = "POST /enroll (verified re-enrollment)";
// One source takes at most this part of the unverified gate: a host sending requests
// nobody can check (no credential, or a re-enrollment whose agent's key could not be
// had) leaves the rest of the node's rate to the others.
constexpr unsigned kUnverifiedSourceDivisor = 8;
} // namespace

// Builds the parts in the order they depend on each other: credential sources, daemon client,
// authenticator, gates, then the route. With enrollment disabled the route is still added; the two
// sources and the re-enrollment keys are then null pointers, while the client and the
// authenticator exist as usual.
void PortaldModuleFacade::installEnrollRoute(RouteContext& context)
{
    const enrollment::Config enrollmentConfig = enrollment::buildEnrollmentConfig(m_record);
    std::shared_ptr<auth::PasswordKeySource> passwordSource;
    std::shared_ptr<auth::TokenKeySource> tokenSource;
    if (enrollmentConfig.enabled)
    {
        // The choice affects only the password. Tokens are accepted as a source in both branches,
        // as the token source is made after them.
        if (enrollmentConfig.usePassword)
        {
            passwordSource = std::make_shared<auth::PasswordKeySource>(
                KELTO_ENROLLD_PASS, enrollmentConfig.passwordRefreshIntervalSeconds,
                enrollmentConfig.workerNode);
        }
        else
        {
            // Open enrollment: credential-less agents rely on it, so it stays, with a warning.
            Log::warning(communicationLogger(),
                         "Agent enrollment over HTTPS is open: no enrollment password is required, so any host that "
                         "reaches this manager can enroll an agent without a credential.",
                         {__FILE__, __LINE__, "startHttpServer"});
        }
        // Shares the password's refresh interval; there is no separate setting for the token file.
        tokenSource = std::make_shared<auth::TokenKeySource>(KELTO_ENROLLMENT_TOKENS,
                                                             enrollmentConfig.passwordRefreshIntervalSeconds,
                                                             enrollmentConfig.workerNode);
    }
    // Made even when enrollment is disabled, because the route below takes a reference to it. It
    // also has to come before the re-enrollment keys, which fetch through it.
    m_enrolldClient = std::make_shared<enrollment::EnrolldClient>(
        KELTO_AUTH_SOCK, m_record.cluster_worker,
        static_cast<std::uint32_t>(enrollmentConfig.enrolldConnectTimeoutMs),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldResponseTimeoutMs),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldMaxQueueSize),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldWorkerThreads));
    registerEnrolldQueueDiagnostics(m_enrolldClient);
    // The master's enrollment daemon holds the secrets; a worker passes re-enrollments on to it unverified.
    std::shared_ptr<enrollment::ReenrollKeys> reenrollKeys;
    // Three cases follow from this test. An enabled master gets the keys, while an enabled worker
    // and a node with enrollment disabled both hand the authenticator a null pointer.
    if (enrollmentConfig.enabled && !enrollmentConfig.workerNode)
    {
        reenrollKeys = std::make_shared<enrollment::ReenrollKeys>(
            enrollment::reenrollKeyFetch(m_enrolldClient), enrollmentConfig.timePolicy);
    }
    m_enrollmentAuthenticator = std::make_unique<enrollment::EnrollmentAuthenticator>(
        enrollment::EnrollmentAuthConfig {enrollmentConfig.usePassword, enrollmentConfig.timePolicy,
                                          static_cast<std::uint64_t>(enrollmentConfig.maxBodyBytes), "1"},
        passwordSource, tokenSource, std::move(reenrollKeys));
    // Runs on every start, with a null pointer when enrollment is disabled or asks for no
    // password.
    m_passwordSource.point(passwordSource);
    registerTokenKeySourceDiagnostics(tokenSource);

    std::shared_ptr<http::EndpointRateLimiter> verifiedLimiter;
    std::shared_ptr<http::EndpointRateLimiter> unverifiedLimiter;
    {
        // The lock covers only the creation of the limiters and the copying of their pointers. The
        // local copies let the gates be built below without holding it.
        std::lock_guard lock(m_rateLimiterMutex);
        m_enrollLimiter = std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildEnrollSettings(m_record));
        // Same settings as the verified limiter but a separate object, so a flood of unverified
        // requests uses up its own allowance and leaves the verified one untouched.
        m_enrollUnverifiedLimiter =
            std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildEnrollSettings(m_record));
        verifiedLimiter = m_enrollLimiter;
        unverifiedLimiter = m_enrollUnverifiedLimiter;
    }
    enrollment::RateGates gates;
    // Makes one gate per class of request; all of them share the 429-style response function, the
    // counter and the endpoint metrics and differ in limiter, label and source parts. A null
    // source argument means that the gate has no share per source. The label is kept as a bare
    // pointer here, so it should be a constant such as those at the top.
    const auto gateOf = [this](std::shared_ptr<http::EndpointRateLimiter> limiter, const char* label,
                               std::shared_ptr<endpoints::ratelimit::SourceRateParts> sources)
    {
        return std::make_shared<const endpoints::ratelimit::Gate>(
            std::move(limiter), &enrollment::rateLimitedResponse, m_enrollmentMetrics.rateLimited, &m_enrollMetrics,
            label, common::steadyNowNs, std::move(sources));
    };
    // A gate that reports itself disabled is dropped and its entry in gates stays unset. An
    // enabled one is captured by shared pointer, so the gate and its limiter live as long as the
    // callback that uses them.
    if (auto gate = gateOf(verifiedLimiter, kEnrollVerifiedLabel, nullptr); gate->enabled())
    {
        gates.verified = [gate](http::IHttpResponder& responder) { return gate->admit(responder); };
    }
    // Rotations of verified agents draw on a bucket of their own, of the same rate.
    auto reenrollmentLimiter =
        std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildEnrollSettings(m_record));
    // No member holds this limiter: it is moved into the gate, and so releaseComponents has
    // nothing to reset for it.
    if (auto gate = gateOf(std::move(reenrollmentLimiter), kEnrollReenrollmentLabel, nullptr); gate->enabled())
    {
        gates.reenrollment = [gate](http::IHttpResponder& responder) { return gate->admit(responder); };
    }
    // The only gate that also looks at where a request comes from, hence the extra argument of its
    // callback. With a node rate of 80 and the divisor 8, one source gets at most 10, so it takes
    // several of them to use up the whole rate.
    if (auto gate = gateOf(unverifiedLimiter, kEnrollUnverifiedLabel,
                           std::make_shared<endpoints::ratelimit::SourceRateParts>(
                               endpoints::ratelimit::buildEnrollSettings(m_record), kUnverifiedSourceDivisor));
        gate->enabled())
    {
        gates.unverified = [gate](http::IHttpResponder& responder, std::string_view source)
        { return gate->admit(responder, source); };
    }
    // Added to the server directly and not through the gateway, since a host that enrolls has no
    // agent key to authenticate with yet; the enrollment authenticator judges its credential
    // instead. The handler and the intake take the authenticator by reference, so it must be built
    // before this call.
    context.server.addRoute(http::Method::POST, "/enroll",
                            enrollment::makeHandler(*m_enrollmentAuthenticator, *m_enrolldClient, enrollmentConfig,
                                                    m_enrollmentMetrics, context.enrollmentDecoder, m_enrollMetrics,
                                                    std::move(gates)),
                            true, http::ResponseMode::Buffered,
                            enrollment::routeIntake(*m_enrollmentAuthenticator, enrollmentConfig, m_enrollmentMetrics));
    // Comes after the block that fills the limiter members, so that they are set when the
    // diagnostics are registered.
    registerRateLimitDiagnostics();
    // A connect timeout of zero or less is counted as 2000 ms. With that setting and a response
    // timeout that resolves to 9000 ms the budget is 11000 ms, which exceeds a request limit of
    // 10000 ms and is logged. The response part depends on the node's role, so a master and a
    // worker with the same settings may differ.
    warnIfBudgetExceedsRequestTimeout(
        "/enroll", "enrolld_connect_timeout'/'enrolld_response_timeout",
        static_cast<long long>(enrollmentConfig.enrolldConnectTimeoutMs > 0 ? enrollmentConfig.enrolldConnectTimeoutMs
                                                                            : 2000)
            + enrollment::EnrolldClient::resolveResponseTimeoutMs(
                static_cast<std::uint32_t>(enrollmentConfig.enrolldResponseTimeoutMs), enrollmentConfig.workerNode),
        context.requestMs);
}

} // namespace portald
