// The /stateless, /stateful, /stats and /config handlers: checks, the downstream target
// for the forwarder and the mapping of the service's answer to the agent's.
#include <portald/endpoints/forwardingEndpoints.hpp>

#include <functional>

#include <portald/endpoints/authRejection.hpp>
#include <portald/endpoints/statelessIdentity.hpp>

namespace portald::endpoints
{
namespace
{
using downstream::DownstreamError;
using downstream::DownstreamResponse;
using downstream::DownstreamTarget;

// Builds a handler per route that does its local checks, describes the downstream call in a
// DownstreamTarget and gives request, responder and target to the shared forwarder. The forwarder
// also receives a postProcess function, which turns a transport error or the service's response
// into the agent's answer. A request refused locally is counted and answered here and does not
// reach the forwarder. The handlers hold the forwarder by reference and the metrics as a plain
// pointer, so both must outlive them.
http::HttpResponse unavailable()
{
    return http::HttpResponse::json(503, R"({"error":"Service unavailable","code":503})");
}

// Seconds an agent waits before it sends a batch again that found the engine's
// socket backlog full; what the engine itself asks when its queue is full.
constexpr const char* kBusyEngineRetryAfter = "1";

http::HttpResponse tooLarge()
{
    return http::HttpResponse::json(413, R"({"error":"Request payload is too large","code":413})");
}

// The agent id goes in a header taken from the authenticated request, so the service need not read
// it out of the body.
DownstreamTarget inventoryTarget(const std::string& socketPath, const std::string& agentId, const char* path,
                                 const char* contentType)
{
    DownstreamTarget target;
    target.socketPath = socketPath;
    target.method = http::Method::POST;
    target.path = path;
    target.contentType = contentType;
    target.headers.emplace_back("X-Kelto-Agent-Id", agentId);
    target.serviceName = "inventory sync server";
    return target;
}

// "/config", "/stats" and "/stateful": an empty body never leaves the module.
struct InventoryRoute
{
    // Not owned, so the forwarder must live as long as this route and its copies.
    downstream::DeferredForwarder& forwarder;
    // May be null, in which case the local 400 goes uncounted.
    const metrics::EndpointHttpMetrics* metrics;
    // Called once per forwarded request, because the target carries the id of the agent asking.
    std::function<DownstreamTarget(const std::string& agentId)> makeTarget;
    downstream::PostProcessor postProcess;

    void operator()(std::shared_ptr<const auth::AuthenticatedRequest> request,
                    std::shared_ptr<http::IHttpResponder> responder) const
    {
        if (request->payload.view().empty())
        {
            // The forwarder does not see this request, so the status has to be counted here.
            if (metrics != nullptr)
            {
                metrics->countStatus(400);
            }
            responder->send(http::HttpResponse::json(400, R"({"error":"Empty request body","code":400})"));
            return;
        }
        // Built before the forward call, since the request is moved away there and its agent id
        // could no longer be read.
        auto target = makeTarget(request->agentId);
        target.metrics = metrics;
        forwarder.forward(std::move(request), std::move(responder), std::move(target), postProcess);
    }
};

// Accepts one to six digits, so "120" passes while an empty value, "-1", "1234567" and the HTTP
// date form do not. Nothing but digits can therefore reach the agent's header.
bool retryAfterValue(const std::string& value)
{
    if (value.empty() || value.size() > 6)
    {
        return false;
    }
    for (const char c : value)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
    }
    return true;
}

// The first usable Retry-After of a downstream answer, when it has one.
void copyRetryAfter(const DownstreamResponse& response, http::HttpResponse& answer)
{
    for (const auto& [name, value] : response.headers)
    {
        // The name is compared in lower case, so a header spelled otherwise is passed over. An
        // unusable value does not end the search; a later one may still be taken.
        if (name == "retry-after" && retryAfterValue(value))
        {
            answer.headers.emplace_back("Retry-After", value);
            return;
        }
    }
}

// The answer table of "/config", "/stats" and "/stateless": success, the
// member's 400, 413, and 503 for everything else.
http::HttpResponse mapped(DownstreamError error,
                          const DownstreamResponse& response,
                          const std::function<http::HttpResponse()>& success,
                          const char* badRequestBody)
{
    // The error is looked at first, because the status means something only when an exchange took
    // place.
    if (error != DownstreamError::none)
    {
        return unavailable();
    }
    if (response.status >= 200 && response.status <= 299)
    {
        // Called just for a 2xx and before this function returns, which is why callers may capture
        // the response by reference.
        return success();
    }
    if (response.status == 400)
    {
        return http::HttpResponse::json(400, badRequestBody);
    }
    // A 404, a 500 or a redirect from the service all become the same 503, so its internal
    // statuses stay hidden from the agent.
    return response.status == 413 ? tooLarge() : unavailable();
}
} // namespace

namespace config
{
DownstreamTarget target(const std::string& socketPath, const std::string& agentId)
{
    return inventoryTarget(socketPath, agentId, "/config", "application/json");
}

AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics)
{
    // The socket path is moved into the closure, which then owns it for the life of the handler.
    return InventoryRoute {forwarder, metrics,
                           [path = std::move(socketPath)](const std::string& agent) { return target(path, agent); },
                           &postProcess};
}

http::HttpResponse postProcess(DownstreamError error, const DownstreamResponse& response)
{
    // The service's body is passed on for a 2xx, always with status 200, so a 204 also reaches the
    // agent as 200. For a 400 the fixed text replaces the service's own.
    return mapped(
        error, response, [&] { return http::HttpResponse::json(200, response.body); }, R"({"error":"Invalid config document","code":400})");
}
} // namespace config

namespace stats
{
DownstreamTarget target(const std::string& socketPath, const std::string& agentId)
{
    return inventoryTarget(socketPath, agentId, "/stats", "application/json");
}

AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics)
{
    return InventoryRoute {forwarder, metrics,
                           [path = std::move(socketPath)](const std::string& agent) { return target(path, agent); },
                           &postProcess};
}

http::HttpResponse postProcess(DownstreamError error, const DownstreamResponse& response)
{
    // The body of a successful answer is dropped and the agent gets an empty object.
    return mapped(
        error, response, [&] { return http::HttpResponse::json(200, "{}"); }, R"({"error":"Invalid stats document","code":400})");
}
} // namespace stats

namespace stateful
{
DownstreamTarget target(const std::string& socketPath, const std::string& agentId, int responseTimeoutMs)
{
    auto built = inventoryTarget(socketPath, agentId, "/stateful", "application/octet-stream");
    // Set here because this route takes its response timeout from the caller; the other targets
    // keep the default.
    built.responseTimeoutMs = responseTimeoutMs;
    return built;
}

AuthenticatedHandler makeHandler(downstream::DeferredForwarder& forwarder,
                                 std::string socketPath,
                                 int responseTimeoutMs,
                                 int retryAfterSeconds,
                                 const metrics::EndpointHttpMetrics* metrics)
{
    return InventoryRoute {
        forwarder, metrics,
        [path = std::move(socketPath), responseTimeoutMs](const std::string& agent) { return target(path, agent, responseTimeoutMs); },
        [retryAfterSeconds](DownstreamError error, const DownstreamResponse& response)
        { return postProcess(error, response, retryAfterSeconds); }};
}

// Unlike the other routes, this one passes the service's own body through for the statuses it
// lists, including 400 and 413.
http::HttpResponse postProcess(DownstreamError error, const DownstreamResponse& response, int retryAfterSeconds)
{
    if (error != DownstreamError::none)
    {
        auto answer = unavailable();
        // The delay is offered only when the service took too long to respond. A failed connect
        // gives a bare 503, as does a delay of zero or less.
        if (error == DownstreamError::response_timeout && retryAfterSeconds > 0)
        {
            answer.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
        }
        return answer;
    }
    switch (response.status)
    {
        case 200:
        case 400:
        case 403:
        case 409:
        case 413:
        // No other 2xx is listed, so a 201 or 204 from the service falls to the default and
        // becomes a 503.
        case 500: return http::HttpResponse::json(response.status, response.body);
        case 503:
        {
            auto answer = http::HttpResponse::json(503, response.body);
            // Works on the service's 503; a missing or unusable Retry-After leaves the answer
            // without that header.
            copyRetryAfter(response, answer);
            return answer;
        }
        default: return unavailable();
    }
}
} // namespace stateful

namespace stateless
{
// Takes no agent id, as the payload's identity is checked against the authenticated agent before
// the target is built.
DownstreamTarget target(const std::string& socketPath)
{
    DownstreamTarget built;
    built.socketPath = socketPath;
    built.method = http::Method::POST;
    built.path = "/events/enriched";
    built.contentType = "application/x-ndjson";
    built.serviceName = "engine event ingress";
    return built;
}

AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics)
{
    return [&forwarder, socketPath = std::move(socketPath), metrics](
               std::shared_ptr<const auth::AuthenticatedRequest> request,
               std::shared_ptr<http::IHttpResponder> responder)
    {
        // Whatever error the check returns, the agent is told of a payload mismatch, so different
        // causes look alike from outside.
        if (validatePayloadIdentity(*request) != auth::AuthError::None)
        {
            auto answer = errorResponseFor(auth::AuthError::PayloadAgentMismatch, request->agentId);
            if (metrics != nullptr)
            {
                // Read before the answer is moved into send.
                metrics->countStatus(answer.status);
            }
            responder->send(std::move(answer));
            return;
        }
        auto built = target(socketPath);
        built.metrics = metrics;
        forwarder.forward(std::move(request), std::move(responder), std::move(built), &postProcess);
    };
}

http::HttpResponse postProcess(DownstreamError error, const DownstreamResponse& response)
{
    // A busy engine, whether its queue refused the batch or its socket's backlog the
    // connect, tells the agent when to send the batch again.
    if (error == DownstreamError::connect_busy)
    {
        auto answer = unavailable();
        answer.headers.emplace_back("Retry-After", kBusyEngineRetryAfter);
        return answer;
    }
    // Must come before mapped, which would turn this 503 into one without a Retry-After. A service
    // value of "5" is passed on as "5".
    if (error == DownstreamError::none && response.status == 503)
    {
        auto answer = unavailable();
        copyRetryAfter(response, answer);
        return answer;
    }
    // Success is a 202 with no body, whichever 2xx the engine gave.
    return mapped(
        error, response, [&] { return http::HttpResponse {202, {}, {}}; }, R"({"error":"Invalid event batch","code":400})");
}
} // namespace stateless
} // namespace portald::endpoints
