// Installs the authenticated agent routes: credential check, body cap, per-agent
// admission and decoding before the handler; every refusal via errorResponseFor.
#include <portald/endpoints/authGateway.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include <portald/endpoints/admittedResponder.hpp>
#include <portald/endpoints/authRejection.hpp>
#include <log_throttle/logThrottle.hpp>

#include "endpointsLog.hpp"

namespace portald::endpoints
{
namespace
{
using auth::AuthError;

// Takes each agent request through the credential check, the raw body cap, the agent's share and
// decoding, and only then calls the route's handler. The credential is checked twice: by
// CredentialCheck on the request head, and again by Route::run, which needs the agent id. The
// share is a slot local to the run until decoding succeeds, then moves into an AdmittedResponder
// that holds it until the answer is out. All routes of a gateway use one middleware and one
// limiter, so an agent's share spans them.
const char* methodText(http::Method method)
{
    switch (method)
    {
        case http::Method::POST: return "POST";
        case http::Method::PUT: return "PUT";
        case http::Method::DELETE: return "DELETE";
        case http::Method::PATCH: return "PATCH";
        // GET and any method without a case of its own end up here, so a newly routed method needs
        // its own case.
        default: return "GET";
    }
}

void logCredentialRejection(AuthError error, const std::string& peer)
{
    // One throttle serves the whole process, so a warning counts refusals from all peers and
    // routes together and names only the latest peer.
    static common::ProcessLogThrottle throttle;
    const auto report = throttle.record();
    if (!report.report)
    {
        return;
    }
    const auto answer = auth::publicErrorFor(error);
    Log::warning(endpointsLogger(),
                 "Rejected %llu agent request(s) with an invalid or missing bearer credential %s (latest from %s: %s).",
                 KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences), report.windowText().c_str(),
                 peer.empty() ? "local" : peer.c_str(),
                 answer.errorCode != nullptr ? answer.errorCode : answer.message);
}

// The credential step: the protocol and bearer headers checked by the
// middleware; a refusal is logged and answered as every rejection is.
std::variant<std::string, http::HttpResponse> authenticateRequest(const auth::AuthMiddleware& middleware,
                                                                  const http::HttpRequest& request)
{
    const std::string* versionHeader = http::findHeader(request, "protocol-version");
    const std::string* authorizationHeader = http::findHeader(request, "authorization");
    // A missing header becomes an empty view, which leaves the verdict on it to the middleware.
    const std::string_view protocolVersion = versionHeader ? std::string_view(*versionHeader) : std::string_view();
    const std::string_view authorization =
        authorizationHeader ? std::string_view(*authorizationHeader) : std::string_view();
    const auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto outcome = middleware.authenticate(protocolVersion, authorization, request.remoteAddress, nowSeconds);
    if (const auto* error = std::get_if<AuthError>(&outcome))
    {
        // Only credential errors get the throttled warning with the peer's address. The agent text
        // stays empty because no agent has been authenticated yet.
        if (auth::isCredentialError(*error))
        {
            logCredentialRejection(*error, request.remoteAddress);
        }
        return errorResponseFor(*error, "");
    }
    return std::move(std::get<std::string>(outcome));
}

// Refuses a request without a valid credential before its body is read.
struct CredentialCheck
{
    std::shared_ptr<auth::AuthMiddleware> middleware;

    std::optional<http::HttpResponse> operator()(const http::HttpRequest& head) const
    {
        auto outcome = authenticateRequest(*middleware, head);
        if (auto* refusal = std::get_if<http::HttpResponse>(&outcome))
        {
            return std::move(*refusal);
        }
        // The agent id is dropped here; the run authenticates the complete request again to get
        // it.
        return std::nullopt;
    }
};

// The pipeline of one route. Its members stay unchanged while it serves, and what belongs to a
// single request lives in the locals of run.
struct Route
{
    std::shared_ptr<auth::AuthMiddleware> middleware;
    const char* method;
    std::shared_ptr<const decoding::IBodyDecoder> decoder;
    std::shared_ptr<AgentRequestLimiter> limiter;
    AuthenticatedHandler handler;

    void operator()(std::shared_ptr<const http::HttpRequest> request,
                    std::shared_ptr<http::IHttpResponder> responder) const
    {
        // The run swaps this for the admitted responder once the share has moved there. It is
        // passed by reference so that the handlers below answer through whichever responder holds
        // the share when an exception arrives.
        std::shared_ptr<http::IHttpResponder> current = responder;
        try
        {
            run(std::move(request), responder, current);
        }
        catch (const std::exception& error)
        {
            Log::error(endpointsLogger(), "Auth pipeline threw an exception: %s", KELTO_LOG_SITE, error.what());
            answerInternalError(*current);
        }
        catch (...)
        {
            Log::error(endpointsLogger(), "Auth pipeline threw a non-standard exception.", KELTO_LOG_SITE);
            answerInternalError(*current);
        }
    }

    // Swallows a failure to send: this runs inside a catch block, and under noexcept an escaping
    // exception would end the process.
    static void answerInternalError(http::IHttpResponder& responder) noexcept
    {
        try
        {
            responder.send(http::internalErrorResponse());
        }
        catch (...)
        {
        }
    }

    void run(std::shared_ptr<const http::HttpRequest> request,
             const std::shared_ptr<http::IHttpResponder>& server,
             std::shared_ptr<http::IHttpResponder>& current) const
    {
        // Taken before authentication and decoding, so a duration measured from it includes both.
        const auto receivedAt = std::chrono::steady_clock::now();
        const std::string* versionHeader = http::findHeader(*request, "protocol-version");
        const std::string* encodingHeader = http::findHeader(*request, "content-encoding");
        // Copied, since the run lets go of the request before the handler gets this value.
        std::string protocolVersion = versionHeader ? *versionHeader : std::string();
        const auto encoding = decoding::parseContentEncoding(
            encodingHeader ? std::optional<std::string_view>(*encodingHeader) : std::nullopt);

        auto outcome = authenticateRequest(*middleware, *request);
        if (auto* refusal = std::get_if<http::HttpResponse>(&outcome))
        {
            server->send(std::move(*refusal));
            return;
        }
        std::string agentId = std::move(std::get<std::string>(outcome));

        // Counts the bytes as received, before decoding; a body of exactly the maximum passes.
        if (static_cast<std::int64_t>(request->body.size()) > middleware->config().maxBodySize)
        {
            server->send(errorResponseFor(AuthError::BodyTooLarge, ""));
            return;
        }

        // Stays empty without a limiter. Every return before the slot is moved out destroys it,
        // which gives the share back. Admission follows authentication so that a request counts
        // only against an agent that has proved its id.
        std::optional<AgentRequestLimiter::Slot> slot;
        if (limiter)
        {
            slot = limiter->tryAcquire(agentId);
            if (!slot)
            {
                server->send(errorResponseFor(AuthError::AgentBusy, agentId));
                return;
            }
        }

        auth::Payload payload {request, request->body};
        // The net bytes charged during decoding, compared with the payload's final size further
        // down.
        std::uint64_t charged = 0;
        bool refused = false;
        decoding::DecodeCharge charge;
        if (slot)
        {
            // Both callbacks capture locals of this run by reference, so they are valid only until
            // it returns.
            charge.charge = [&](std::uint64_t bytes)
            {
                if (!limiter->charge(*slot, bytes))
                {
                    refused = true;
                    return false;
                }
                // A later charge that fits clears the flag. If decoding then fails for another
                // reason, the agent gets that error and not agent_busy.
                refused = false;
                charged += bytes;
                return true;
            };
            charge.refund = [&](std::uint64_t bytes)
            {
                limiter->refund(*slot, bytes);
                // Clamped as in the limiter's refund, so the unsigned count cannot wrap below
                // zero.
                charged -= std::min(charged, bytes);
            };
        }
        const AuthError decoded = decoder->decode(encoding, payload, charge);
        if (decoded != AuthError::None)
        {
            // The slot, still held here, goes back when the run returns.
            server->send(refused ? errorResponseFor(AuthError::AgentBusy, agentId) : errorResponseFor(decoded, ""));
            return;
        }
        // Charges whatever the payload holds beyond what decoding charged. A 1000-byte body with
        // nothing charged adds 1000 here; 5000 decoded bytes with 4096 charged add 904. A payload
        // without an owner is not topped up.
        if (slot && payload.owner && charged < payload.bytes.size())
        {
            if (!limiter->charge(*slot, payload.bytes.size() - charged))
            {
                server->send(errorResponseFor(AuthError::AgentBusy, agentId));
                return;
            }
        }
        if (slot)
        {
            // From here the share follows the responder, so a handler may answer after this run
            // has returned. The moved-from slot left behind releases nothing.
            current = std::make_shared<AdmittedResponder>(server, std::move(*slot));
        }
        auto authenticated = std::make_shared<auth::AuthenticatedRequest>();
        authenticated->agentId = std::move(agentId);
        authenticated->protocolVersion = std::move(protocolVersion);
        authenticated->method = method;
        authenticated->path = requestPath(*request);
        authenticated->payload = std::move(payload);
        authenticated->receivedAt = receivedAt;
        // Dropped before the handler runs, so this reference does not keep the raw body in memory
        // when the payload no longer needs it. The path above had to be read first.
        request.reset();
        handler(std::move(authenticated), current);
    }

    // The target without query or fragment.
    static std::string requestPath(const http::HttpRequest& request)
    {
        // Without either character the search gives npos and substr returns the whole target;
        // "/download?a=1" becomes "/download".
        const auto end = request.target.find_first_of("?#");
        return request.target.substr(0, end);
    }
};
} // namespace

AuthGateway::AuthGateway(auth::AuthConfig config,
                         std::shared_ptr<auth::IAgentKeystore> keystore,
                         std::shared_ptr<const decoding::IBodyDecoder> decoder,
                         std::shared_ptr<AgentRequestLimiter> limiter)
    : m_middleware(std::make_shared<auth::AuthMiddleware>(std::move(config), std::move(keystore)))
    , m_decoder(std::move(decoder))
    , m_limiter(std::move(limiter))
{
}

// The route and its head check hold shared pointers to the middleware, decoder and limiter, not to
// the gateway, so they do not depend on its lifetime.
void AuthGateway::addAuthenticatedRoute(http::IHttpServer& server,
                                        http::Method method,
                                        const std::string& path,
                                        AuthenticatedHandler handler,
                                        http::ResponseMode mode,
                                        std::shared_ptr<const decoding::IBodyDecoder> decoder) const
{
    // The values follow the order of Route's members, which has to be kept when a member is added.
    Route route {m_middleware, methodText(method), decoder ? std::move(decoder) : m_decoder, m_limiter,
                 std::move(handler)};
    // A refused credential is answered before the size, as after the body.
    http::RouteIntake intake {.headCheck = CredentialCheck {m_middleware},
                              .maxBody = static_cast<uint64_t>(m_middleware->config().maxBodySize),
                              .tooLarge = [] { return errorResponseFor(AuthError::BodyTooLarge, ""); }};
    server.addRoute(method, path, std::move(route), true, mode, std::move(intake));
}

} // namespace portald::endpoints
