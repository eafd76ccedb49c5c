// The POST /enroll handler and its intake: credential, rate gates, body
// validation, the call to the enrollment daemon and the mapping of its answer,
// with the enrollment counters and throttled log lines.
#include <portald/enrollment/enrollmentEndpoint.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <keys_format/agent_name.hpp>
#include <module_log/moduleLog.hpp>
#include <portald/control/version.hpp>
#include <portald/endpoints/authRejection.hpp>
#include <portald/enrollment/enrollmentFields.hpp>
#include <portald/enrollment/reenrollKeys.hpp>
#include <portald/endpoint_metrics/meteredResponder.hpp>
#include <line_format/logText.hpp>
#include <log_throttle/logThrottle.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace portald::enrollment
{
namespace
{
using auth::AuthError;
using Counter = std::shared_ptr<kelto::metrics::ICounter>;

const Log::LogFn& endpointLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:enrollment-endpoint");
    return logger;
}

enum ThrottleKind
{
    kCredential = 0,
    kValidation,
    kVersion,
    kUnavailable,
    kRefusal,
};

common::LogThrottle& throttle(ThrottleKind kind)
{
    static common::LogThrottle throttles[5];
    return throttles[kind];
}

void count(const Counter& counter)
{
    if (counter)
    {
        counter->add(1);
    }
}

std::string jsonText(std::string_view text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

http::HttpResponse enrollmentErrorResponse(int status, long long code, std::string_view message)
{
    return http::HttpResponse::json(
        status, R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + jsonText(message) + "}}");
}

http::HttpResponse enrollmentAuthErrorResponse(AuthError error)
{
    const auto rejection = endpoints::errorResponseFor(error, "");
    const auto answer = auth::publicErrorFor(error);
    const std::string code = answer.errorCode != nullptr ? jsonText(answer.errorCode) : "0";
    auto response = http::HttpResponse::json(
        rejection.status, R"({"error":{"code":)" + code + R"(,"message":)" + jsonText(answer.message) + "}}");
    for (const auto& header : rejection.headers)
    {
        if (header.first == "WWW-Authenticate")
        {
            response.headers.push_back(header);
        }
    }
    return response;
}

std::string peerText(const std::string& peer)
{
    return peer.empty() ? "local" : common::boundedLogText(peer);
}

// The answer to a refusal code of the enrollment daemon; a code it is not known to send is its own failure.
int refusalStatus(std::int32_t code)
{
    switch (code)
    {
        case 9003:
        case 9004:
        case 9005:
        case 9006:
        case 9014:
        case 9017:
        case 9019:
        case 9020: return 400;
        case 9007:
        case 9008:
        case 9012:
        case 9030: return 409;
        case 9013:
        case 9015:
        case 9016:
        case 9031: return 503;
        case 9022:
        case 9023:
        case 9024: return 403;
        default: return 500;
    }
}

struct EnrollmentBody
{
    std::string name;
    std::string version;
    std::optional<std::string> groups;
    std::optional<std::string> ip;
    std::optional<std::string> keyHash;
};

// The member's text, absent for a missing member or null; false for another type.
bool optionalText(const rapidjson::Value& object, const char* name, std::optional<std::string>& out)
{
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || found->value.IsNull())
    {
        return true;
    }
    if (!found->value.IsString())
    {
        return false;
    }
    out.emplace(found->value.GetString(), found->value.GetStringLength());
    return true;
}

// The reason text of a refused body, empty when valid.
std::string validate(std::string_view body, bool present, EnrollmentBody& out)
{
    if (!present || body.empty() || body.size() > kMaxEnrollmentBody)
    {
        return "Missing or invalid request body";
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (document.HasParseError() || !document.IsObject())
    {
        return "Malformed JSON body";
    }
    const auto name = document.FindMember("name");
    // Against a const end: two member iterators make rapidjson's == ambiguous in C++20.
    if (name == std::as_const(document).MemberEnd() || !name->value.IsString()
        || !keys_format::isValidAgentName({name->value.GetString(), name->value.GetStringLength()}))
    {
        return "Missing or invalid field: name";
    }
    out.name.assign(name->value.GetString(), name->value.GetStringLength());
    const auto version = document.FindMember("version");
    if (version == std::as_const(document).MemberEnd() || !version->value.IsString())
    {
        return "Missing or invalid field: version";
    }
    out.version.assign(version->value.GetString(), version->value.GetStringLength());
    if (!control::isValidVersion(out.version))
    {
        return "Missing or invalid field: version";
    }
    if (!optionalText(document, "groups", out.groups))
    {
        return "Invalid field: groups";
    }
    std::optional<std::string> ip;
    if (!optionalText(document, "ip", ip))
    {
        return "Invalid field: ip";
    }
    if (ip)
    {
        out.ip = normalizeEnrollmentIp(*ip);
        if (!out.ip)
        {
            return "Invalid field: ip";
        }
    }
    if (!optionalText(document, "key_hash", out.keyHash))
    {
        return "Invalid field: key_hash";
    }
    return {};
}

// A re-enrollment refused for its agent or its bearer counts where the daemon's refusal would, whether the
// agent's key refused it here or the daemon did.
void countReenrollmentRefusal(AuthError error, EnrollmentMetrics& metrics)
{
    switch (error)
    {
        case AuthError::UnknownAgent: count(metrics.reenrollRejectedUnknown); break;
        case AuthError::InvalidSignature: count(metrics.reenrollRejectedSignature); break;
        case AuthError::StaleToken: count(metrics.reenrollRejectedStale); break;
        default: break;
    }
}

struct EnrollmentCompletion
{
    std::shared_ptr<http::IHttpResponder> responder;
    EnrollmentMetrics* metrics;
    bool tokenUsed;
    bool reenroll;
    ReenrollKeys* reenrollKeys;
};

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void mapEnrolldResult(const EnrollmentCompletion& completion, EnrolldResult result)
{
    auto& metrics = *completion.metrics;
    if (completion.tokenUsed)
    {
        switch (result.code)
        {
            case 0: count(metrics.tokenAccepted); break;
            case 9022: count(metrics.tokenRejectedUnknown); break;
            case 9023: count(metrics.tokenRejectedExpired); break;
            case 9024: count(metrics.tokenRejectedExhausted); break;
            default: break;
        }
    }
    if (completion.reenroll)
    {
        std::optional<AuthError> refusal;
        switch (result.code)
        {
            case 0: count(metrics.reenrollAccepted); break;
            case 9026: refusal = AuthError::UnknownAgent; break;
            case 9027: refusal = AuthError::InvalidSignature; break;
            case 9028: refusal = AuthError::StaleToken; break;
            case 9030: count(metrics.reenrollRejectedInProgress); break;
            default: break;
        }
        if (refusal)
        {
            countReenrollmentRefusal(*refusal, metrics);
            count(metrics.rejectedAuth);
            completion.responder->send(enrollmentAuthErrorResponse(*refusal));
            return;
        }
    }
    if (result.code == 0)
    {
        if (completion.reenrollKeys != nullptr && !result.reenrollSecret.empty())
        {
            completion.reenrollKeys->learn(result.id, result.reenrollSecret, nowSeconds());
        }
        count(metrics.accepted);
        std::string body = R"({"id":)" + jsonText(result.id) + R"(,"ip":)" + jsonText(result.ip) + R"(,"key":)"
                           + jsonText(result.key) + R"(,"name":)" + jsonText(result.name);
        if (!result.reenrollSecret.empty())
        {
            body += R"(,"reenroll_secret":)" + jsonText(result.reenrollSecret);
        }
        completion.responder->send(http::HttpResponse::json(200, body + "}"));
        return;
    }
    const std::string message = common::boundedLogText(result.message);
    if (result.code < 0)
    {
        count(metrics.enrolldUnavailable);
        if (const auto report = throttle(kUnavailable).record(); report.report)
        {
            Log::warning(endpointLogger(),
                         "%llu /enroll request(s) got no clean answer from enrolld %s (last: %s). Is enrolld "
                         "unreachable, or did it just not answer in time?",
                         {__FILE__, __LINE__, "mapEnrolldResult"}, static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str(), message.c_str());
        }
        if (result.code == kEnrolldOutcomeUnknownErrorCode)
        {
            completion.responder->send(enrollmentErrorResponse(
                503, -2,
                "Enrollment outcome unknown: the request reached enrolld but no answer came back in time -- it may "
                "have already been processed"));
        }
        else
        {
            completion.responder->send(enrollmentErrorResponse(503, -1, "Enrollment service temporarily unavailable"));
        }
        return;
    }
    count(metrics.enrolldError);
    if (const auto report = throttle(kRefusal).record(); report.report)
    {
        Log::debug(endpointLogger(), "enrolld rejected %llu /enroll request(s) %s (last code=%d: %s).",
                   {__FILE__, __LINE__, "mapEnrolldResult"}, static_cast<unsigned long long>(report.occurrences),
                   report.windowText().c_str(), result.code, message.c_str());
    }
    completion.responder->send(enrollmentErrorResponse(refusalStatus(result.code), result.code, result.message));
}

// The answer to a refused credential, counted and logged (throttled) the same at the head and after the body.
http::HttpResponse refuseCredential(AuthError error,
                                    const std::string& peer,
                                    std::string_view authorization,
                                    EnrollmentMetrics& metrics)
{
    count(metrics.rejectedAuth);
    if (isReenrollment(authorization))
    {
        countReenrollmentRefusal(error, metrics);
    }
    switch (error)
    {
        case AuthError::TokenUnknown: count(metrics.tokenRejectedUnknown); break;
        case AuthError::TokenExpired: count(metrics.tokenRejectedExpired); break;
        case AuthError::TokenRevoked: count(metrics.tokenRejectedRevoked); break;
        default: break;
    }
    if (auth::isCredentialError(error))
    {
        if (const auto report = throttle(kCredential).record(); report.report)
        {
            const auto answer = auth::publicErrorFor(error);
            Log::warning(endpointLogger(),
                         "Rejected %llu /enroll request(s) with an invalid or missing credential %s (latest from "
                         "%s: %s).",
                         KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str(), peerText(peer).c_str(),
                         answer.errorCode != nullptr ? answer.errorCode : answer.message);
        }
    }
    return enrollmentAuthErrorResponse(error);
}

struct Handler
{
    const EnrollmentAuthenticator& authenticator;
    EnrolldClient& client;
    Config config;
    EnrollmentMetrics& metrics;
    std::shared_ptr<const decoding::IBodyDecoder> decoder;
    metrics::EndpointHttpMetrics endpointMetrics;
    RateGates gates;

    void operator()(std::shared_ptr<const http::HttpRequest> request,
                    std::shared_ptr<http::IHttpResponder> serverResponder) const
    {
        std::shared_ptr<http::IHttpResponder> responder =
            std::make_shared<metrics::MeteredResponder>(std::move(serverResponder), endpointMetrics);
        if (!config.enabled)
        {
            count(metrics.disabled);
            responder->send(enrollmentErrorResponse(403, 0, "Enrollment is disabled on this manager"));
            return;
        }
        enroll(std::move(request), std::move(responder), true);
    }

    // A version newer than the manager's, unless allowed: answered, counted and logged (throttled).
    bool refusedForVersion(const EnrollmentBody& body, const std::string& peer, http::IHttpResponder& responder) const
    {
        if (config.allowHigherVersions || !control::isNewerVersion(body.version, config.managerVersion))
        {
            return false;
        }
        count(metrics.rejectedValidation);
        if (const auto report = throttle(kVersion).record(); report.report)
        {
            Log::warning(endpointLogger(),
                         "Enrollment of agent '%s' from %s rejected for version '%s' (manager=%s, allow_higher=%d): "
                         "%llu rejection(s) %s.",
                         KELTO_LOG_SITE, body.name.c_str(), peerText(peer).c_str(),
                         common::boundedLogText(body.version).c_str(), config.managerVersion.c_str(),
                         config.allowHigherVersions ? 1 : 0, static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str());
        }
        responder.send(enrollmentErrorResponse(400, 0, "Agent version is newer than this manager allows"));
        return true;
    }

    // mayWait: a re-enrollment whose agent's key is not known yet waits for the enrollment daemon to hand it
    // over, so that it is judged here rather than with the requests nobody checked.
    void enroll(std::shared_ptr<const http::HttpRequest> request,
                std::shared_ptr<http::IHttpResponder> responder,
                bool mayWait) const
    {
        const std::string* encodingHeader = http::findHeader(*request, "content-encoding");
        const std::string* authorizationHeader = http::findHeader(*request, "authorization");
        const std::string* versionHeader = http::findHeader(*request, "protocol-version");
        const auto encoding = decoding::parseContentEncoding(
            encodingHeader ? std::optional<std::string_view>(*encodingHeader) : std::nullopt);
        const auto outcome = authenticator.authenticate(versionHeader ? *versionHeader : std::string_view {},
                                                        authorizationHeader ? *authorizationHeader : std::string_view {},
                                                        request->body.size(), nowSeconds());
        if (const auto* error = std::get_if<AuthError>(&outcome))
        {
            responder->send(refuseCredential(*error, request->remoteAddress,
                                             authorizationHeader ? *authorizationHeader : std::string_view {},
                                             metrics));
            return;
        }
        const auto* grant = std::get_if<EnrollmentGrant>(&outcome);
        const auto* reenroll = std::get_if<ReenrollCredential>(&outcome);
        ReenrollKeys* const reenrollKeys = authenticator.reenrollKeys();
        if (mayWait && reenroll != nullptr && !reenroll->verified && reenrollKeys != nullptr)
        {
            reenrollKeys->whenKnown(reenroll->kid,
                                    [handler = *this, request, responder]
                                    { handler.enroll(request, responder, false); });
            return;
        }
        const bool verified =
            (grant != nullptr && grant->usableCredential) || (reenroll != nullptr && reenroll->verified);
        if (!verified && gates.unverified && !gates.unverified(*responder, request->remoteAddress))
        {
            return;
        }
        auth::Payload payload {request, request->body};
        if (const AuthError decoded = decoder->decode(encoding, payload, {}); decoded != AuthError::None)
        {
            count(metrics.rejectedValidation);
            responder->send(enrollmentAuthErrorResponse(decoded));
            return;
        }
        EnrollmentBody body;
        if (const std::string reason = validate(payload.view(), payload.owner != nullptr, body); !reason.empty())
        {
            count(metrics.rejectedValidation);
            if (const auto report = throttle(kValidation).record(); report.report)
            {
                Log::debugVerbose(endpointLogger(), "Rejected %llu invalid /enroll request(s) %s (last reason: %s).",
                                  KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                                  report.windowText().c_str(), reason.c_str());
            }
            responder->send(enrollmentErrorResponse(400, 0, reason));
            return;
        }
        if (refusedForVersion(body, request->remoteAddress, *responder))
        {
            return;
        }
        const auto& verifiedGate = reenroll != nullptr ? gates.reenrollment : gates.verified;
        if (verified && verifiedGate && !verifiedGate(*responder))
        {
            return;
        }
        EnrolldAddRequest add;
        add.name = std::move(body.name);
        if (config.useSourceIp || (body.ip && *body.ip == "src"))
        {
            add.ip = request->remoteAddress;
        }
        else
        {
            add.ip = body.ip ? std::move(*body.ip) : std::string("any");
        }
        add.groups = std::move(body.groups);
        add.keyHash = std::move(body.keyHash);
        bool tokenUsed = false;
        if (grant != nullptr && grant->tokenId)
        {
            add.tokenId = grant->tokenId;
            tokenUsed = true;
        }
        if (reenroll != nullptr)
        {
            add.reenroll = *reenroll;
        }
        if (!request->remoteAddress.empty())
        {
            add.source = request->remoteAddress;
        }
        request.reset();
        payload = {};
        EnrollmentCompletion completion {responder, &metrics, tokenUsed, reenroll != nullptr, reenrollKeys};
        client.addAgent(std::move(add),
                        [completion = std::move(completion)](EnrolldResult result)
                        { mapEnrolldResult(completion, std::move(result)); });
    }

};

struct CounterRow
{
    Counter EnrollmentMetrics::*field;
    const char* name;
    const char* description;
};

const CounterRow kCounters[] = {
    {&EnrollmentMetrics::accepted, "portald.enroll.accepted", "Enrollment requests that succeeded"},
    {&EnrollmentMetrics::rejectedAuth, "portald.enroll.rejected_auth",
     "Enrollment requests rejected by the authentication check: a refused credential (401), a missing or unsupported "
     "protocol-version (400) or a body over the size cap (413)"},
    {&EnrollmentMetrics::rejectedValidation, "portald.enroll.rejected_validation",
     "Enrollment requests rejected on local validation (Content-Encoding/schema/version)"},
    {&EnrollmentMetrics::disabled, "portald.enroll.disabled",
     "Enrollment requests rejected because enrollment is administratively disabled"},
    {&EnrollmentMetrics::enrolldError, "portald.enroll.enrolld_error",
     "Enrollment requests rejected by enrolld's own business rules"},
    {&EnrollmentMetrics::enrolldUnavailable, "portald.enroll.enrolld_unavailable",
     "Enrollment requests that got no clean answer from enrolld"},
    {&EnrollmentMetrics::tokenAccepted, "portald.enroll.token.accepted",
     "Enrollment requests that succeeded with an enrollment token"},
    {&EnrollmentMetrics::tokenRejectedUnknown, "portald.enroll.token.rejected_unknown",
     "Enrollment-token requests rejected because the token id is unknown (never minted, minted without a credential, "
     "not yet synchronized to this node, or -- from enrolld -- not found or revoked)"},
    {&EnrollmentMetrics::tokenRejectedExpired, "portald.enroll.token.rejected_expired",
     "Enrollment-token requests rejected because the token is past its expiry"},
    {&EnrollmentMetrics::tokenRejectedRevoked, "portald.enroll.token.rejected_revoked",
     "Enrollment-token requests rejected because the token was revoked"},
    {&EnrollmentMetrics::tokenRejectedExhausted, "portald.enroll.token.rejected_exhausted",
     "Enrollment-token requests refused by enrolld because the token has no uses left (enrolld owns the use counter)"},
    {&EnrollmentMetrics::reenrollAccepted, "portald.enroll.reenroll.accepted",
     "Re-enrollments enrolld accepted: the agent kept its id and got new credentials"},
    {&EnrollmentMetrics::reenrollRejectedUnknown, "portald.enroll.reenroll.rejected_unknown",
     "Re-enrollments enrolld refused because the agent is unknown or has no re-enrollment secret on record (9026)"},
    {&EnrollmentMetrics::reenrollRejectedSignature, "portald.enroll.reenroll.rejected_signature",
     "Re-enrollments enrolld refused because the bearer did not verify against the agent's re-enrollment secret "
     "(9027)"},
    {&EnrollmentMetrics::reenrollRejectedStale, "portald.enroll.reenroll.rejected_stale",
     "Re-enrollments enrolld refused because the bearer was outside the accepted time window (9028)"},
    {&EnrollmentMetrics::reenrollRejectedInProgress, "portald.enroll.reenroll.rejected_in_progress",
     "Re-enrollments enrolld refused because a rotation for that agent is already accepted and not yet persisted "
     "(9030): the caller retries, it does not re-sign"},
    {&EnrollmentMetrics::rateLimited, "portald.enroll.rate_limited",
     "Enrollment requests refused by the endpoint's rate limit ('remote.https.enroll_rate_limit'), before any enrolld "
     "round trip"},
};
} // namespace

EnrollmentMetrics makeEnrollmentMetrics(kelto::metrics::IManager& manager)
{
    EnrollmentMetrics metrics;
    for (const auto& row : kCounters)
    {
        metrics.*row.field = manager.getOrCreateCounter(row.name, row.description, "count");
    }
    return metrics;
}

http::RouteHandler makeHandler(const EnrollmentAuthenticator& authenticator,
                               EnrolldClient& client,
                               const Config& config,
                               EnrollmentMetrics& metrics,
                               std::shared_ptr<const decoding::IBodyDecoder> decoder,
                               metrics::EndpointHttpMetrics endpointMetrics,
                               RateGates gates)
{
    return Handler {authenticator, client, config, metrics, std::move(decoder), std::move(endpointMetrics),
                    std::move(gates)};
}

http::HttpResponse rateLimitedResponse()
{
    return enrollmentErrorResponse(429, 0, "Enrollment is rate limited on this manager, retry later");
}

http::RouteIntake routeIntake(const EnrollmentAuthenticator& authenticator,
                              const Config& config,
                              EnrollmentMetrics& metrics)
{
    const auto headCheck = [&authenticator, enabled = config.enabled, &metrics](const http::HttpRequest& head)
    {
        // Disabled enrollment is answered by the handler; a body over the route's limit is refused at the head
        // before its credential, as the handler would.
        const std::string* length = http::findHeader(head, "content-length");
        if (!enabled || (length != nullptr && std::strtoull(length->c_str(), nullptr, 10) > kMaxEnrollmentBody))
        {
            return http::HeadVerdict::unchecked();
        }
        const std::string* authorization = http::findHeader(head, "authorization");
        const std::string* version = http::findHeader(head, "protocol-version");
        const auto outcome = authenticator.authenticateHead(version ? *version : std::string_view {},
                                                            authorization ? *authorization : std::string_view {},
                                                            nowSeconds());
        if (!outcome)
        {
            return http::HeadVerdict::unchecked();
        }
        if (const auto* error = std::get_if<AuthError>(&*outcome))
        {
            return http::HeadVerdict(refuseCredential(
                *error, head.remoteAddress, authorization ? *authorization : std::string_view {}, metrics));
        }
        const auto* grant = std::get_if<EnrollmentGrant>(&*outcome);
        const auto* reenroll = std::get_if<ReenrollCredential>(&*outcome);
        return (grant != nullptr && grant->usableCredential) || (reenroll != nullptr && reenroll->verified)
                   ? http::HeadVerdict()
                   : http::HeadVerdict::unchecked();
    };
    return http::RouteIntake {.headCheck = headCheck,
                              .maxBody = kMaxEnrollmentBody,
                              .tooLarge =
                                  [&metrics]
                              {
                                  count(metrics.rejectedAuth);
                                  return enrollmentAuthErrorResponse(AuthError::BodyTooLarge);
                              },
                              .unverified = true};
}

} // namespace portald::enrollment
