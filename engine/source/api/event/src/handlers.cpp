// The ingest handler: parses the batch whole, queues it all or none on the router,
// and answers 400, 413, 503 or 500 with the rejection logged.
#include <api/event/handlers.hpp>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/protocol.hpp>
#include <base/json.hpp>
#include <base/logging.hpp>
#include <dumper/iDumper.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <router/iRouterAPI.hpp>

#include "rejectedBatchLog.hpp"

namespace api::event::handlers
{
namespace
{
constexpr const char* ROUTINE = "pushEvent::<lambda>apiHandler";
constexpr const char* ROUTER_GONE_BODY = "{\"error\": \"Internal server error\", \"code\": 500}";

void log(logging::Level level, std::string_view message)
{
    logging::logFormatted(level, __FILE__, __LINE__, ROUTINE, message);
}

constexpr const char* QUEUE_FULL = "Event queue is full, retry later";
constexpr const char* TOO_LARGE = "Batch holds more than the event queue takes";
// Seconds a refused sender waits before it sends the batch again.
constexpr const char* RETRY_AFTER = "1";

constexpr RejectedBatchLog::Formats REFUSALS {
    "[API::Event] Batch refused: '{}'",
    "[API::Event] Batch refused: '{}' ({} more requests refused since the previous report)"};

std::string errorBody(const char* message, int code)
{
    json::Json reply;
    reply.setString(message, "/error");
    reply.setInt(code, "/code");
    return reply.str();
}
} // namespace

httpsrv::Handler pushEvent(const std::shared_ptr<router::IRouterAPI>& router,
                           const std::shared_ptr<dumper::IDumper>& dumper,
                           const std::shared_ptr<agentcache::AgentMetadataCache>& cache)
{
    auto* metrics = base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
    return [weakRouter = std::weak_ptr(router),
            weakDumper = std::weak_ptr(dumper),
            cache,
            bytesReceived = metrics->getCounter("server.bytes.received"),
            eventsReceived = metrics->getCounter("server.events.received"),
            eventsRefused = metrics->getCounter("server.events.refused"),
            lastBatchSize = std::make_shared<std::atomic<std::size_t>>(0),
            rejected = std::make_shared<RejectedBatchLog>(),
            refused = std::make_shared<RejectedBatchLog>(portald::common::steadyNowNs, REFUSALS)](
               const httplib::Request& req, httplib::Response& res)
    {
        const auto router = weakRouter.lock();
        if (!router)
        {
            log(logging::Level::Error, "[API::Event] Received request but orchestrator is not available");
            res.status = 500;
            res.set_content(ROUTER_GONE_BODY, "application/json");
            return;
        }

        // The batch's events view its text until the workers are done with it: the body is
        // taken, not copied: nothing on the ingest server reads it once its handler returns.
        std::string text = std::move(const_cast<httplib::Request&>(req).body);
        const std::string_view body = text;
        if (const auto dumper = weakDumper.lock())
        {
            dumper->dump(!body.empty() && body.back() == '\n' ? body.substr(0, body.size() - 1) : body);
        }
        bytesReceived->add(body.size());

        // The batch is read whole first: it is queued all at once or not at all,
        // so a sender that is told to retry never sends an event twice.
        static const protocol::StampFunction stamp = protocol::defaultReceptionStamp();
        std::vector<router::IngestEvent> batch;
        // Room for as many events as the last batch had: grown event by event, the vector
        // was allocated and moved a dozen times a batch. Nothing stays held between requests.
        batch.reserve(lastBatchSize->load(std::memory_order_relaxed));
        try
        {
            protocol::parseBatch(std::move(text), batch, cache, stamp);
        }
        catch (const std::exception& e)
        {
            rejected->report(e.what(), ROUTINE);
            res.status = 400;
            res.set_content(errorBody(e.what(), 400), "application/json");
            return;
        }
        lastBatchSize->store(batch.size(), std::memory_order_relaxed);
        switch (router->postEvents(batch))
        {
            case router::Admission::Queued:
                eventsReceived->add(batch.size());
                res.status = 200;
                return;
            case router::Admission::QueueFull:
                eventsRefused->add(batch.size());
                refused->report(QUEUE_FULL, ROUTINE);
                res.status = 503;
                res.set_header("Retry-After", RETRY_AFTER);
                res.set_content(errorBody(QUEUE_FULL, 503), "application/json");
                return;
            case router::Admission::TooLarge:
                eventsRefused->add(batch.size());
                refused->report(TOO_LARGE, ROUTINE);
                res.status = 413;
                res.set_content(errorBody(TOO_LARGE, 413), "application/json");
                return;
        }
    };
}
} // namespace api::event::handlers
