// The refusal helpers of authRejection.cpp, for the gateway, forwarding routes, enrollment.
#pragma once
// The answers, log lines and counters of refused agent requests, shared by the
// authentication gateway, the forwarding routes and enrollment.

#include <memory>
#include <string_view>

#include <metrics/iManager.hpp>
#include <portald/http_server/httpTypes.hpp>
#include <portald/auth/authError.hpp>

namespace portald::endpoints
{

/// One counter per kind of refused agent request; empty pointers count nothing.
struct AuthRejectMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> unknownAgent;
    std::shared_ptr<kelto::metrics::ICounter> invalidSignature;
    std::shared_ptr<kelto::metrics::ICounter> badToken;
    std::shared_ptr<kelto::metrics::ICounter> identityMismatch;
    std::shared_ptr<kelto::metrics::ICounter> clockSkew;
    std::shared_ptr<kelto::metrics::ICounter> unusableKey;
    std::shared_ptr<kelto::metrics::ICounter> addressNotAllowed;
    std::shared_ptr<kelto::metrics::ICounter> enrollmentKeyUnavailable;
    std::shared_ptr<kelto::metrics::ICounter> payloadMismatch;
    std::shared_ptr<kelto::metrics::ICounter> bodyTooLarge;
    std::shared_ptr<kelto::metrics::ICounter> badEncoding;
    std::shared_ptr<kelto::metrics::ICounter> malformed;
    std::shared_ptr<kelto::metrics::ICounter> tokenUnknown;
    std::shared_ptr<kelto::metrics::ICounter> tokenExpired;
    std::shared_ptr<kelto::metrics::ICounter> tokenRevoked;
    std::shared_ptr<kelto::metrics::ICounter> agentBusy;
};

/// Registers the sixteen counters; lets the registry's exception through.
AuthRejectMetrics makeAuthRejectMetrics(kelto::metrics::IManager& registry);

/// Makes these the counters errorResponseFor counts into; called before the
/// HTTPS server exists, so readers need no lock.
void installAuthRejectMetrics(AuthRejectMetrics metrics);

/// The agent's answer to a refusal, logged and counted. The agent text names
/// the authenticated agent for payload_agent_mismatch and agent_busy.
http::HttpResponse errorResponseFor(auth::AuthError error, std::string_view agent);

} // namespace portald::endpoints
