// The enrollment route of enrollmentEndpoint.cpp, installed by the facade.
#pragma once
// The enrollment route as the module registers it: handler, intake, counters and
// rate gates. enrollRoute wires it to the HTTPS server.

#include <functional>
#include <memory>
#include <string_view>

#include <metrics/iManager.hpp>
#include <portald/decoding/iBodyDecoder.hpp>
#include <portald/enrollment/enrolldClient.hpp>
#include <portald/enrollment/enrollmentAuthenticator.hpp>
#include <portald/enrollment/enrollmentConfig.hpp>
#include <portald/http_server/httpTypes.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>

namespace portald::enrollment
{

struct EnrollmentMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> accepted;
    std::shared_ptr<kelto::metrics::ICounter> rejectedAuth;
    std::shared_ptr<kelto::metrics::ICounter> rejectedValidation;
    std::shared_ptr<kelto::metrics::ICounter> disabled;
    std::shared_ptr<kelto::metrics::ICounter> enrolldError;
    std::shared_ptr<kelto::metrics::ICounter> enrolldUnavailable;
    std::shared_ptr<kelto::metrics::ICounter> tokenAccepted;
    std::shared_ptr<kelto::metrics::ICounter> tokenRejectedUnknown;
    std::shared_ptr<kelto::metrics::ICounter> tokenRejectedExpired;
    std::shared_ptr<kelto::metrics::ICounter> tokenRejectedRevoked;
    std::shared_ptr<kelto::metrics::ICounter> tokenRejectedExhausted;
    std::shared_ptr<kelto::metrics::ICounter> reenrollAccepted;
    std::shared_ptr<kelto::metrics::ICounter> reenrollRejectedUnknown;
    std::shared_ptr<kelto::metrics::ICounter> reenrollRejectedSignature;
    std::shared_ptr<kelto::metrics::ICounter> reenrollRejectedStale;
    std::shared_ptr<kelto::metrics::ICounter> reenrollRejectedInProgress;
    std::shared_ptr<kelto::metrics::ICounter> rateLimited;
};

EnrollmentMetrics makeEnrollmentMetrics(kelto::metrics::IManager& manager);

/// Admission functions of the node-wide gates; false means the gate has
/// answered. Empty: no gate. The unverified one is given the request's source,
/// each of which takes at most its part of it. Verified re-enrollments have a
/// gate of their own, so that a fleet rotating its secrets and new agents
/// enrolling do not take each other's rate.
struct RateGates
{
    std::function<bool(http::IHttpResponder&)> verified;
    std::function<bool(http::IHttpResponder&, std::string_view source)> unverified;
    std::function<bool(http::IHttpResponder&)> reenrollment;
};

/// POST /enroll: credential, gates, body checks, then the enrollment daemon,
/// whose answer is sent from the client's worker. A re-enrollment whose
/// agent's key the authenticator does not know yet waits for it first. The
/// authenticator, client and metrics must outlive the handler.
http::RouteHandler makeHandler(const EnrollmentAuthenticator& authenticator,
                               EnrolldClient& client,
                               const Config& config,
                               EnrollmentMetrics& metrics,
                               std::shared_ptr<const decoding::IBodyDecoder> decoder,
                               metrics::EndpointHttpMetrics endpointMetrics,
                               RateGates gates);

/// The 429 the enrollment gates answer with.
http::HttpResponse rateLimitedResponse();

/// The longest enrollment body, before and after decoding.
inline constexpr std::size_t kMaxEnrollmentBody = 16384;

/// What POST /enroll lets in: bodies up to kMaxEnrollmentBody (a longer one is
/// refused at its head with the 413 of a body over the cap, counted in
/// rejectedAuth). A credential the head shows (authenticateHead) is checked
/// there: a refused one is answered before the body is read, as the handler
/// would answer it, and a verified one's request does not draw on the
/// budget's unverified share, on which the others draw. The authenticator and
/// the metrics must outlive it; with enrollment disabled no head is judged.
http::RouteIntake routeIntake(const EnrollmentAuthenticator& authenticator,
                              const Config& config,
                              EnrollmentMetrics& metrics);

} // namespace portald::enrollment
