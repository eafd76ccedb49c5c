#include <api/event/handlers.hpp>

#include <string_view>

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

std::string rejection(const char* message)
{
    json::Json reply;
    reply.setString(message, "/error");
    reply.setInt(400, "/code");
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
            rejected = std::make_shared<RejectedBatchLog>()](const httplib::Request& req, httplib::Response& res)
    {
        const auto router = weakRouter.lock();
        if (!router)
        {
            log(logging::Level::Error, "[API::Event] Received request but orchestrator is not available");
            res.status = 500;
            res.set_content(ROUTER_GONE_BODY, "application/json");
            return;
        }

        const std::string_view body = req.body;
        if (const auto dumper = weakDumper.lock())
        {
            dumper->dump(!body.empty() && body.back() == '\n' ? body.substr(0, body.size() - 1) : body);
        }
        bytesReceived->add(body.size());

        static const protocol::StampFunction stamp = protocol::defaultReceptionStamp();
        try
        {
            protocol::parseBatch(
                body,
                [&router, counter = eventsReceived.get()](router::IngestEvent&& event)
                {
                    counter->add(1);
                    router->postEvent(std::move(event));
                },
                cache,
                stamp);
        }
        catch (const std::exception& e)
        {
            rejected->report(e.what(), ROUTINE);
            res.status = 400;
            res.set_content(rejection(e.what()), "application/json");
            return;
        }
        res.status = 200;
    };
}
} // namespace api::event::handlers
