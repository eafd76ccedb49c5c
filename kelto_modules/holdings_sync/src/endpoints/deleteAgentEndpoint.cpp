// The agent deletion route: reports deleted, state deletion handed to the pipeline.
#include <holdings_sync/deleteAgentEndpoint.hpp>

#include "endpoints/endpointLog.hpp"

namespace invsync::endpoints::delete_agent
{

Handler makeHandler(Dependencies dependencies)
{
    return [deps = std::move(dependencies)](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                                            std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    {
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
        auto parsed = parseAgentIdBody(request->body);
        if (!parsed.refusal.empty())
        {
            answer(jsonError(400, parsed.refusal));
            return;
        }
        const std::string& agentId = parsed.agentId;
        if (!usableConnector(deps.connector.lock(),
                             shuttingDown,
                             "Rejected %llu agent deletion(s) with 503 %s: the module is shutting down and the "
                             "indexer connector is already gone.",
                             noHost,
                             "Rejected %llu agent deletion(s) with 503 %s: no configured indexer host is currently "
                             "healthy. Check the <indexer> hosts and that the indexer is running.",
                             KELTO_LOG_SITE))
        {
            answer(serviceUnavailable());
            return;
        }
        const auto pipeline = deps.pipeline.lock();
        const auto asyncConnector = deps.asyncConnector.lock();
        if (!pipeline || !asyncConnector)
        {
            answer(serviceUnavailable());
            return;
        }
        try
        {
            asyncConnector->bulkDelete(agentId, "kelto-agent-config");
            asyncConnector->bulkDelete(agentId, "kelto-agent-stats");
        }
        catch (const std::exception& e)
        {
            Log::error(logTag(),
                       "Could not queue the deletion of agent %s's configuration and statistics documents: %s. The "
                       "caller must retry.",
                       KELTO_LOG_SITE,
                       agentId.c_str(),
                       e.what());
            answer(serviceUnavailable());
            return;
        }
        sync::SyncPipeline::Item item;
        item.request = request;
        item.responder = responder;
        item.session.agentId = agentId;
        item.kind = sync::SyncPipeline::Item::DeleteAgent;
        if (pipeline->enqueue(std::move(item)))
        {
            Log::debug(logTag(), "Deletion of agent %s queued for execution.", KELTO_LOG_SITE, agentId.c_str());
            return;
        }
        throttledLine(queueFull,
                      Log::warning,
                      "Rejected %llu agent deletion(s) with 503 %s: the sync pipeline queue is full. Consider raising "
                      "'holdings_sync_sync_workers' or 'holdings_sync_sync_queue_bytes'.",
                      KELTO_LOG_SITE);
        answer(serviceUnavailable());
    };
}

} // namespace invsync::endpoints::delete_agent
