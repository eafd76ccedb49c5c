// The on-demand scan route: an agent id body queued on the scan lane.
#include <holdings_sync/vdScanEndpoint.hpp>

#include "endpoints/endpointLog.hpp"

namespace invsync::endpoints::vd_scan
{

Handler makeHandler(Dependencies dependencies)
{
    return [deps = std::move(dependencies)](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                                            std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    {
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
        auto parsed = parseAgentIdBody(request->body);
        if (!parsed.refusal.empty())
        {
            answer(jsonError(400, parsed.refusal));
            return;
        }
        const auto lane = deps.lane.lock();
        if (!lane)
        {
            answer(serviceUnavailable());
            return;
        }
        sync::SyncPipeline::Item item;
        item.request = request;
        item.responder = responder;
        item.session.agentId = parsed.agentId;
        item.kind = sync::SyncPipeline::Item::OnDemandScan;
        switch (lane->tryEnqueue(std::move(item)))
        {
            case vd::EnqueueResult::Queued:
                Log::debug(logTag(),
                           "On-demand vulnerability scan of agent %s queued.",
                           KELTO_LOG_SITE,
                           parsed.agentId.c_str());
                return;
            case vd::EnqueueResult::QueueFull: answer(jsonError(503, "scan capacity exhausted")); return;
            case vd::EnqueueResult::AgentBusy:
                Log::debug(logTag(),
                           "On-demand vulnerability scan of agent %s refused: a scan of that agent is already in "
                           "flight.",
                           KELTO_LOG_SITE,
                           parsed.agentId.c_str());
                answer(kelto::uds_http::HttpResponse::json(
                    409, "{\"error\":\"scan_in_progress\",\"code\":409,\"retryable\":true}"));
                return;
            default: answer(serviceUnavailable()); return;
        }
    };
}

} // namespace invsync::endpoints::vd_scan
