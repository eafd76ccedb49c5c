// The "/stateful" route: sessions validated, admitted per agent, queued to lane or pipeline.
#include <holdings_sync/syncEndpoint.hpp>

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

void addOne(const std::shared_ptr<kelto::metrics::ICounter>& counter)
{
    if (counter)
    {
        counter->add(1);
    }
}

} // namespace

Handler makeHandler(Dependencies dependencies)
{
    if (dependencies.vdRetryAfterSeconds < 1)
    {
        dependencies.vdRetryAfterSeconds = 10;
    }
    return [deps = std::move(dependencies)](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                                            std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    {
        static portald::common::LogThrottle invalid;
        static portald::common::LogThrottle mismatch;
        static portald::common::LogThrottle busy;
        static portald::common::LogThrottle vdRefused;
        static portald::common::LogThrottle shuttingDown;
        static portald::common::LogThrottle noHost;
        static portald::common::LogThrottle queueFull;
        const auto answer = [&](kelto::uds_http::HttpResponse response)
        {
            deps.counters.count(response.status);
            responder->send(std::move(response));
        };
        if (!request)
        {
            answer(jsonError(400, "Empty request"));
            return;
        }
        const auto header = request->headers.find("x-kelto-agent-id");
        if (header == request->headers.end() || header->second.empty())
        {
            answer(jsonError(400, "Missing agent id header"));
            return;
        }
        if (request->body.empty())
        {
            answer(jsonError(400, "Empty body"));
            return;
        }
        auto validated = invsync::sync::validateFullSession(
            std::span(reinterpret_cast<const uint8_t*>(request->body.data()), request->body.size()),
            header->second,
            deps.identity.clusterName);
        if (auto* failure = std::get_if<invsync::sync::ValidationFailure>(&validated))
        {
            if (failure->status == 403)
            {
                throttledLine(mismatch,
                              Log::warning,
                              "Rejected %llu request(s) with 403 %s: the session's identity does not match the "
                              "authenticated one (last: agent '%s').",
                              KELTO_LOG_SITE,
                              invsync::sync::escapeForLog(header->second).c_str());
            }
            else
            {
                throttledLine(invalid,
                              Log::debug,
                              "Rejected %llu invalid session(s) with 400 %s (last: %s).",
                              KELTO_LOG_SITE,
                              failure->reason.c_str());
            }
            answer(jsonError(failure->status, failure->reason));
            return;
        }
        auto& session = std::get<invsync::sync::ValidatedSession>(validated);

        auto slot = deps.limiter->tryAcquire(session.agentId);
        if (!slot)
        {
            throttledLine(busy,
                          Log::warning,
                          "Rejected %llu session(s) with 503 %s from agent(s) that already had "
                          "'holdings_sync_max_sessions_per_agent' sessions pending (last: agent '%s'). An agent "
                          "re-sending faster than its sessions are applied points at a slow indexer or scanner, or at "
                          "a misbehaving agent.",
                          KELTO_LOG_SITE,
                          session.agentId.c_str());
            addOne(deps.agentBusy);
            answer(serviceUnavailable());
            return;
        }
        // From here on every answer, the handler's or the queue's, frees the place.
        responder = std::make_shared<invsync::sync::AdmittedSessionResponder>(std::move(responder), std::move(*slot));

        const auto makeItem = [&]
        {
            Item item;
            item.request = request;
            item.responder = responder;
            item.session = std::move(session);
            item.kind = Item::Session;
            item.enqueuedAt = portald::common::steadyNowNs();
            return item;
        };

        if (session.wantsVdScan && session.payloadType == 1)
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
                throttledLine(vdRefused,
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
            switch (lane->tryEnqueue(makeItem()))
            {
                case vd::EnqueueResult::Queued: return;
                case vd::EnqueueResult::QueueFull:
                    throttledLine(vdRefused,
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

        if (!usableConnector(deps.connector.lock(),
                             shuttingDown,
                             "Rejected %llu session(s) with 503 %s: the module is shutting down and the indexer "
                             "connector is already gone.",
                             noHost,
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
        if (pipeline->enqueue(makeItem()))
        {
            return;
        }
        throttledLine(queueFull,
                      Log::warning,
                      "Rejected %llu session(s) with 503 %s: the sync pipeline queue is full. Consider raising "
                      "'holdings_sync_sync_workers' or 'holdings_sync_sync_queue_bytes'.",
                      KELTO_LOG_SITE);
        answer(serviceUnavailable());
    };
}

} // namespace invsync::endpoints::sync
