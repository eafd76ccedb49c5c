// The "/stateful" route: sessions validated, admitted per agent, queued to lane or pipeline.
#include <holdings_sync/syncEndpoint.hpp>

#include <optional>
#include <string>

#include <holdings_sync/admittedSessionResponder.hpp>
#include <holdings_sync/logEscape.hpp>
#include <holdings_sync/sessionValidation.hpp>
#include <kelto_clock/steadyClock.hpp>

#include "endpoints/endpointLog.hpp"

namespace invsync::endpoints::sync
{
namespace
{

using Item = invsync::sync::SyncPipeline::Item;
using kelto::uds_http::HttpResponse;
using Responder = std::shared_ptr<kelto::uds_http::IHttpResponder>;
using Request = std::shared_ptr<const kelto::uds_http::HttpRequest>;

void addOne(const std::shared_ptr<kelto::metrics::ICounter>& counter)
{
    if (counter)
    {
        counter->add(1);
    }
}

// One throttle per refusal, shared by every request of the route.
struct Throttles
{
    portald::common::LogThrottle invalid;
    portald::common::LogThrottle mismatch;
    portald::common::LogThrottle busy;
    portald::common::LogThrottle vdRefused;
    portald::common::LogThrottle shuttingDown;
    portald::common::LogThrottle noHost;
    portald::common::LogThrottle queueFull;
};

Throttles& throttles()
{
    static Throttles shared;
    return shared;
}

// Every answer is counted by its status, then sent through the request's
// responder as it stands: once admitted, the one that frees the agent's place.
struct Answer
{
    const Dependencies& deps;
    const Responder& responder;

    void operator()(HttpResponse response) const
    {
        deps.counters.count(response.status);
        responder->send(std::move(response));
    }
};

// The agent id of a request with an agent header and a body; none, answered 400, otherwise.
const std::string* agentOf(const Request& request, const Answer& answer)
{
    if (!request)
    {
        answer(jsonError(400, "Empty request"));
        return nullptr;
    }
    const auto header = request->headers.find("x-kelto-agent-id");
    if (header == request->headers.end() || header->second.empty())
    {
        answer(jsonError(400, "Missing agent id header"));
        return nullptr;
    }
    if (request->body.empty())
    {
        answer(jsonError(400, "Empty body"));
        return nullptr;
    }
    return &header->second;
}

// The session the body holds for that agent; none, answered with the failure's status, otherwise.
std::optional<invsync::sync::ValidatedSession>
validSession(const Request& request, const std::string& agent, const Dependencies& deps, const Answer& answer)
{
    auto validated = invsync::sync::validateFullSession(
        std::span(reinterpret_cast<const uint8_t*>(request->body.data()), request->body.size()),
        agent,
        deps.identity.clusterName);
    if (auto* session = std::get_if<invsync::sync::ValidatedSession>(&validated))
    {
        return std::move(*session);
    }
    const auto& failure = std::get<invsync::sync::ValidationFailure>(validated);
    if (failure.status == 403)
    {
        throttledLine(throttles().mismatch,
                      Log::warning,
                      "Rejected %llu request(s) with 403 %s: the session's identity does not match the "
                      "authenticated one (last: agent '%s').",
                      KELTO_LOG_SITE,
                      invsync::sync::escapeForLog(agent).c_str());
    }
    else
    {
        throttledLine(throttles().invalid,
                      Log::debug,
                      "Rejected %llu invalid session(s) with 400 %s (last: %s).",
                      KELTO_LOG_SITE,
                      failure.reason.c_str());
    }
    answer(jsonError(failure.status, failure.reason));
    return std::nullopt;
}

Item itemOf(const Request& request, const Responder& responder, invsync::sync::ValidatedSession session)
{
    Item item;
    item.request = request;
    item.responder = responder;
    item.session = std::move(session);
    item.kind = Item::Session;
    item.enqueuedAt = portald::common::steadyNowNs();
    return item;
}

// Vulnerability-detection data goes to the scan lane, once the feed is ready.
void toScanLane(const Dependencies& deps,
                const Request& request,
                const Responder& responder,
                invsync::sync::ValidatedSession session,
                const Answer& answer)
{
    const auto scanner = deps.scanner.lock();
    const auto lane = deps.lane.lock();
    if (!scanner || !lane)
    {
        answer(serviceUnavailable());
        return;
    }
    if (!scanner->feedReady())
    {
        throttledLine(throttles().vdRefused,
                      Log::debug,
                      "Answered 503 + Retry-After to %llu vulnerability-detection session(s) %s: the CVE feed "
                      "is not ready, or the scanner is still starting up.",
                      KELTO_LOG_SITE);
        addOne(deps.vdRetryAfter);
        auto refusal = jsonError(503, "vulnerability feed not ready");
        refusal.headers.emplace_back("Retry-After", std::to_string(deps.vdRetryAfterSeconds));
        answer(std::move(refusal));
        return;
    }
    switch (lane->tryEnqueue(itemOf(request, responder, std::move(session))))
    {
        case vd::EnqueueResult::Queued: return;
        case vd::EnqueueResult::QueueFull:
            throttledLine(throttles().vdRefused,
                          Log::warning,
                          "Rejected %llu vulnerability-detection session(s) with 503 %s: the scan lane queue "
                          "is full (scans are slow; the agents retry next cycle). Consider raising "
                          "'holdings_sync_vd_scan_queue_slots'.",
                          KELTO_LOG_SITE);
            answer(jsonError(503, "scan capacity exhausted"));
            return;
        default: answer(serviceUnavailable()); return;
    }
}

// Every other session goes to the sync pipeline, while a healthy indexer host is there.
void toPipeline(const Dependencies& deps,
                const Request& request,
                const Responder& responder,
                invsync::sync::ValidatedSession session,
                const Answer& answer)
{
    if (!usableConnector(deps.connector.lock(),
                         throttles().shuttingDown,
                         "Rejected %llu session(s) with 503 %s: the module is shutting down and the indexer "
                         "connector is already gone.",
                         throttles().noHost,
                         "Rejected %llu session(s) with 503 %s: no configured indexer host is currently healthy. "
                         "Check the <indexer> hosts and that the indexer is running.",
                         KELTO_LOG_SITE))
    {
        answer(serviceUnavailable());
        return;
    }
    const auto pipeline = deps.pipeline.lock();
    if (!pipeline)
    {
        answer(serviceUnavailable());
        return;
    }
    if (pipeline->enqueue(itemOf(request, responder, std::move(session))))
    {
        return;
    }
    throttledLine(throttles().queueFull,
                  Log::warning,
                  "Rejected %llu session(s) with 503 %s: the sync pipeline queue is full. Consider raising "
                  "'holdings_sync_sync_workers' or 'holdings_sync_sync_queue_bytes'.",
                  KELTO_LOG_SITE);
    answer(serviceUnavailable());
}

} // namespace

Handler makeHandler(Dependencies dependencies)
{
    if (dependencies.vdRetryAfterSeconds < 1)
    {
        dependencies.vdRetryAfterSeconds = 10;
    }
    return [deps = std::move(dependencies)](Request request, Responder responder)
    {
        const Answer answer {deps, responder};
        const auto* agent = agentOf(request, answer);
        if (!agent)
        {
            return;
        }
        auto session = validSession(request, *agent, deps, answer);
        if (!session)
        {
            return;
        }
        auto slot = deps.limiter->tryAcquire(session->agentId);
        if (!slot)
        {
            throttledLine(throttles().busy,
                          Log::warning,
                          "Rejected %llu session(s) with 503 %s from agent(s) that already had "
                          "'holdings_sync_max_sessions_per_agent' sessions pending (last: agent '%s'). An agent "
                          "re-sending faster than its sessions are applied points at a slow indexer or scanner, or at "
                          "a misbehaving agent.",
                          KELTO_LOG_SITE,
                          session->agentId.c_str());
            addOne(deps.agentBusy);
            answer(serviceUnavailable());
            return;
        }
        // From here on every answer, the handler's or the queue's, frees the place.
        responder = std::make_shared<invsync::sync::AdmittedSessionResponder>(std::move(responder), std::move(*slot));
        if (session->wantsVdScan && session->payloadType == 1)
        {
            toScanLane(deps, request, responder, std::move(*session), answer);
            return;
        }
        toPipeline(deps, request, responder, std::move(*session), answer);
    };
}

} // namespace invsync::endpoints::sync
