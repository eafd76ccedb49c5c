// The refusals of agent requests: one counter and one throttled log line per kind,
// and the agent's answer, for the gateway, the forwarding routes and enrollment.
#include <portald/endpoints/authRejection.hpp>

#include <array>
#include <string>

#include <log_throttle/logThrottle.hpp>

#include "endpointsLog.hpp"

namespace portald::endpoints
{
namespace
{
using auth::AuthError;
using Counter = std::shared_ptr<kelto::metrics::ICounter>;
using Field = Counter AuthRejectMetrics::*;

// Ties one counter member of AuthRejectMetrics to the name and description it is registered under.
// Because the member is held as a pointer to member, one loop can create the counters and another
// can install them without naming any of them.
struct CounterRow
{
    Field field;
    const char* name;
    const char* description;
};

// makeAuthRejectMetrics and installAuthRejectMetrics both walk this table, so a counter with no
// row here is neither created nor installed, and its refusals go uncounted. The size is written
// out and must equal the number of rows: a further row without raising 16 does not compile, while
// a size larger than the list leaves trailing rows whose member pointer is null, which the loops
// would then apply.
constexpr std::array<CounterRow, 16> kCounters {{
    {&AuthRejectMetrics::unknownAgent, "portald.auth.reject.unknown_agent", "Rejections: the agent id is not in client.keys"},
    {&AuthRejectMetrics::invalidSignature, "portald.auth.reject.invalid_signature",
     "Rejections: the bearer token's signature did not verify with the agent's key (wrong key or tampering); /enroll's "
     "kelto-enroll+jwt failures also land here"},
    {&AuthRejectMetrics::badToken, "portald.auth.reject.bad_token",
     "Rejections: the bearer is not a valid kelto-agent+jwt token (size, grammar, header, claim set/types, jti, or "
     "exp-iat > 60 s)"},
    {&AuthRejectMetrics::identityMismatch, "portald.auth.reject.identity_mismatch",
     "Rejections: a correctly signed token whose kid, sub and iss do not name the same agent (security signal)"},
    {&AuthRejectMetrics::clockSkew, "portald.auth.reject.clock_skew",
     "Rejections: token issued in the future, expired, or older than the accepted age ('portald.jwt_max_age' / "
     "'portald.jwt_clock_skew')"},
    {&AuthRejectMetrics::unusableKey, "portald.auth.reject.unusable_key",
     "Rejections: the agent's client.keys entry does not decode to a 32-byte key"},
    {&AuthRejectMetrics::addressNotAllowed, "portald.auth.reject.address_not_allowed",
     "Rejections: the peer address does not satisfy the agent's client.keys ip column (re-enroll the agent with the "
     "address it connects from, or 'any')"},
    {&AuthRejectMetrics::enrollmentKeyUnavailable, "portald.auth.reject.enrollment_key_unavailable",
     "Rejections: Password-mode POST /enroll could not use the enrollment password key -- etc/enrolld.pass missing, "
     "unreadable, invalid or not yet synced to this worker, or HKDF unavailable. NOT an agent credential fault: no "
     "agent exists yet, so re-enrolling fixes nothing"},
    {&AuthRejectMetrics::payloadMismatch, "portald.auth.reject.payload_mismatch",
     "Rejections: an authenticated agent submitted a payload claiming another agent id (security signal)"},
    {&AuthRejectMetrics::bodyTooLarge, "portald.auth.reject.body_too_large",
     "Rejections: body over 'portald.auth_max_body_size', or a zstd body that would decode past "
     "'portald.auth_max_decoded_body_size' or did not fit the 'portald.max_inflight_bytes' budget"},
    {&AuthRejectMetrics::badEncoding, "portald.auth.reject.bad_encoding",
     "Rejections: unsupported or undecodable Content-Encoding (zstd)"},
    {&AuthRejectMetrics::malformed, "portald.auth.reject.malformed",
     "Rejections: missing/malformed authorization or protocol-version headers"},
    {&AuthRejectMetrics::tokenUnknown, "portald.auth.reject.token_unknown",
     "Rejections: POST /enroll with an enrollment-token bearer whose kid names no credential-bearing token in "
     "etc/enrollment_tokens.json, even after a forced re-read (never minted, minted without a credential, or not yet "
     "synchronized to this node)"},
    {&AuthRejectMetrics::tokenExpired, "portald.auth.reject.token_expired",
     "Rejections: POST /enroll with a correctly signed enrollment-token bearer whose token is past its expiry (mint a "
     "new one)"},
    {&AuthRejectMetrics::tokenRevoked, "portald.auth.reject.token_revoked",
     "Rejections: POST /enroll with a correctly signed enrollment-token bearer whose token was revoked by the operator"},
    {&AuthRejectMetrics::agentBusy, "portald.auth.reject.agent_busy",
     "Rejections: an authenticated agent already held its share -- 'portald.max_requests_per_agent' open requests or "
     "'portald.max_inflight_bytes_per_agent' decoded bytes; answered 503 (never reached by an honest agent with the "
     "defaults -- investigate the agent)"},
}};

// Holds the process-wide counters that errorResponseFor reads. The object is built on first use
// with empty pointers, so a refusal answered before installAuthRejectMetrics runs is logged and
// answered but not counted. Access takes no lock, so installation has to be finished before
// requests are handled on other threads.
AuthRejectMetrics& installed()
{
    static AuthRejectMetrics metrics;
    return metrics;
}

// Picks the counter as a member pointer rather than as the counter itself, so the caller can apply
// it to whatever set is installed at that moment. A new AuthError value needs its own case here:
// the default branch would otherwise put it under malformed without any compiler complaint.
Field counterOf(AuthError error)
{
    switch (error)
    {
        case AuthError::UnknownAgent: return &AuthRejectMetrics::unknownAgent;
        case AuthError::MissingKey: return &AuthRejectMetrics::unusableKey;
        case AuthError::AddressNotAllowed: return &AuthRejectMetrics::addressNotAllowed;
        case AuthError::InvalidToken: return &AuthRejectMetrics::badToken;
        case AuthError::InvalidSignature: return &AuthRejectMetrics::invalidSignature;
        case AuthError::StaleToken: return &AuthRejectMetrics::clockSkew;
        case AuthError::IdentityMismatch: return &AuthRejectMetrics::identityMismatch;
        case AuthError::PayloadAgentMismatch: return &AuthRejectMetrics::payloadMismatch;
        case AuthError::BodyTooLarge: return &AuthRejectMetrics::bodyTooLarge;
        // Both encoding failures share one counter, so the metric alone does not tell an
        // unsupported encoding from a body that failed to decode; the debug line with the error's
        // text does.
        case AuthError::UnsupportedContentEncoding:
        case AuthError::MalformedContentEncoding: return &AuthRejectMetrics::badEncoding;
        case AuthError::EnrollmentKeyUnavailable: return &AuthRejectMetrics::enrollmentKeyUnavailable;
        case AuthError::TokenUnknown: return &AuthRejectMetrics::tokenUnknown;
        case AuthError::TokenExpired: return &AuthRejectMetrics::tokenExpired;
        case AuthError::TokenRevoked: return &AuthRejectMetrics::tokenRevoked;
        case AuthError::AgentBusy: return &AuthRejectMetrics::agentBusy;
        // Catches each value not named above, so the function has a valid member pointer to return
        // for whatever error it is given.
        default: return &AuthRejectMetrics::malformed;
    }
}

// The values index the throttle array in throttleOf, so they must run from 0 without gaps.
// kWarningKinds has to stay last because it is the array's size: with six kinds before it, its
// value is 6.
enum WarningKind
{
    kUnusableKey = 0,
    kTimeWindow,
    kPayloadMismatch,
    kBodyCap,
    kPasswordKey,
    kAgentShare,
    kWarningKinds,
};

// Gives each kind its own throttle, so a burst of oversized bodies, for example, cannot hold back
// the first warning about an unusable key. The array is static and shared by all callers, so
// occurrences from different requests and agents add up in the same place.
common::LogThrottle& throttleOf(WarningKind kind)
{
    static std::array<common::ProcessLogThrottle, kWarningKinds> throttles;
    return throttles[kind];
}

// The result feeds the precision of '%.*s', which must be an int and which also stops the read,
// since a string_view need not end in a null byte. Clamping comes before the cast, so a huge size
// cannot turn into a negative precision: 5 gives 5, 200 gives 128.
int agentLength(std::string_view agent)
{
    // The agent text comes from the request; a log line shows at most 128 bytes of it.
    return static_cast<int>(agent.size() > 128 ? 128 : agent.size());
}

// Refusals an operator can act on go out as throttled warnings; the rest become one debug line
// each. The status is used by the debug line alone, and the agent text by the two cases that name
// an agent.
void logRejection(AuthError error, std::string_view agent, int status)
{
    // Records the refusal every time but calls the writer only when the throttle says a line is
    // due, so the message is formatted just for lines that are really logged. The count and window
    // text handed over come from the throttle's report, not from the single request at hand.
    const auto warn = [](WarningKind kind, auto&& write)
    {
        const auto report = throttleOf(kind).record();
        if (report.report)
        {
            write(static_cast<unsigned long long>(report.occurrences), report.windowText());
        }
    };
    switch (error)
    {
        case AuthError::MissingKey:
            warn(kUnusableKey,
                 [](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu request(s) %s from agent(s) whose key could not be used: the key column "
                                  "in client.keys did not decode to the 32-byte key the bearer profile requires (64 "
                                  "lowercase hex chars). Re-enroll the affected agent(s).",
                                  KELTO_LOG_SITE, count, window.c_str());
                 });
            return;
        case AuthError::StaleToken:
            // The throttle is shared by all stale tokens, so a clock fault on many agents shows up
            // as one line with a count.
            warn(kTimeWindow,
                 [error](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu request(s) %s whose token fell outside the accepted time window (%s). "
                                  "Check clock synchronization between the agents and the manager; the window is set "
                                  "by 'jwt_max_age' and 'jwt_clock_skew' (portald internal options).",
                                  KELTO_LOG_SITE, count, window.c_str(), auth::toString(error));
                 });
            return;
        case AuthError::PayloadAgentMismatch:
            // The view is captured without copying its text, which works because the writer runs
            // before logRejection returns. The agent named is the one whose refusal released the
            // line; the count may include refusals of other agents, as the throttle is not split
            // by agent.
            warn(kPayloadMismatch,
                 [agent](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu authenticated request(s) %s whose payload claimed a different agent id "
                                  "than the one that signed them (authenticated agent '%.*s').",
                                  KELTO_LOG_SITE, count, window.c_str(), agentLength(agent), agent.data());
                 });
            return;
        case AuthError::BodyTooLarge:
            warn(kBodyCap,
                 [](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu request(s) with 413 %s: the body exceeded the authenticated-body cap. "
                                  "Consider increasing the value of 'auth_max_body_size' or, for zstd bodies, "
                                  "'auth_max_decoded_body_size' -- or 'max_inflight_bytes_per_agent' on /stateful, "
                                  "whose vulnerability-detection first sync carries a host's whole inventory and cannot "
                                  "be split by the agent.",
                                  KELTO_LOG_SITE, count, window.c_str());
                 });
            return;
        case AuthError::EnrollmentKeyUnavailable:
            warn(kPasswordKey,
                 [](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu Password-mode /enroll request(s) %s: the enrollment password key is "
                                  "unavailable (etc/enrolld.pass is missing, unreadable, invalid, or -- on a cluster "
                                  "worker -- not yet synced from the master). Password-mode enrollment will keep "
                                  "failing until it becomes available; this is NOT an agent credential problem, so "
                                  "re-enrolling will not fix it.",
                                  KELTO_LOG_SITE, count, window.c_str());
                 });
            return;
        case AuthError::AgentBusy:
            // As with payload mismatches, the count covers the whole kind while the quoted agent
            // is just the latest one, so a single line does not show that one agent caused all of
            // them.
            warn(kAgentShare,
                 [agent](unsigned long long count, const std::string& window)
                 {
                     Log::warning(endpointsLogger(),
                                  "Rejected %llu request(s) with 503 %s from agent(s) already holding their share: "
                                  "'max_requests_per_agent' open requests or 'max_inflight_bytes_per_agent' decoded "
                                  "bytes (agent '%.*s'). Investigate the agent before raising either value.",
                                  KELTO_LOG_SITE, count, window.c_str(), agentLength(agent), agent.data());
                 });
            return;
        default:
            // Errors without a warning of their own end here, among them unknown agents and failed
            // signatures. This line has no throttle, so with verbose debugging on there is one per
            // refusal.
            Log::debugVerbose(endpointsLogger(), "Rejected request: %s (HTTP %d).", KELTO_LOG_SITE,
                              auth::toString(error), status);
            return;
    }
}
} // namespace

// Creates or looks up the counters in the registry and returns them as a plain value. Nothing is
// counted through them until the result is passed to installAuthRejectMetrics.
AuthRejectMetrics makeAuthRejectMetrics(kelto::metrics::IManager& registry)
{
    AuthRejectMetrics metrics;
    for (const auto& row : kCounters)
    {
        // row.field selects the member to fill, so the first pass sets unknownAgent and the last
        // sets agentBusy.
        metrics.*row.field = registry.getOrCreateCounter(row.name, row.description, "count");
    }
    return metrics;
}

// Takes the set by value and moves each pointer into the shared one, letting go of the counter
// that was there before. Passing a default-constructed set therefore switches counting off, since
// errorResponseFor skips empty pointers.
void installAuthRejectMetrics(AuthRejectMetrics metrics)
{
    auto& target = installed();
    for (const auto& row : kCounters)
    {
        target.*row.field = std::move(metrics.*row.field);
    }
}

// Turns an internal error into the agent's answer, logging and counting it on the way. The caller
// should call it once per refused request, as each call adds to the counter and the throttle. The
// agent text goes to the log only and does not appear in the response.
http::HttpResponse errorResponseFor(auth::AuthError error, std::string_view agent)
{
    const auto answer = auth::publicErrorFor(error);
    logRejection(error, agent, answer.status);
    // Finds the member for this error and applies it to the installed set. The check covers a
    // process in which no counters were installed; the answer is built either way.
    if (const auto& counter = installed().*counterOf(error))
    {
        counter->add(1);
    }
    // The public texts hold nothing that needs escaping.
    std::string body = std::string(R"({"error":")") + answer.message + R"(","code":)";
    // The "code" member is a string when the error has a code of its own and a number otherwise.
    // With message "m" and status 503, code "x" gives {"error":"m","code":"x"}, while no code
    // gives {"error":"m","code":503}. Clients therefore have to accept both types.
    if (answer.errorCode != nullptr)
    {
        body += std::string("\"") + answer.errorCode + "\"}";
    }
    else
    {
        body += std::to_string(answer.status) + "}";
    }
    auto response = http::HttpResponse::json(answer.status, std::move(body));
    // The header is added only when the public error supplies a challenge; a null value means the
    // answer goes out without one.
    if (answer.wwwAuthenticate != nullptr)
    {
        response.headers.emplace_back("WWW-Authenticate", answer.wwwAuthenticate);
    }
    return response;
}

} // namespace portald::endpoints
