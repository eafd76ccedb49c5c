// Starts the engine's API server and, with event processing, the event server
// with the agent metadata cache, and pushes their stops.
#include "servers.hpp"

#include <google/protobuf/stubs/common.h>

#include <agentcache/agentMetadataCache.hpp>
#include <agentcache/cacheMetrics.hpp>
#include <api/event/handlers.hpp>
#include <base/logging.hpp>
#include <conf/conf.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <geo/manager.hpp>
#include <dumper/dumper.hpp>
#include <httpsrv/server.hpp>
#include <rawevtindexer/rawEventIndexer.hpp>
#include <cmcrud/crudService.hpp>
#include <cmstore/cmstore.hpp>
#include <cmsync/cmsync.hpp>
#include <iocsync/iocSync.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <router/orchestrator.hpp>
#include <scheduler/scheduler.hpp>
#include <schemf/schema.hpp>
#include <store/store.hpp>
#include <verdictd/shutdownSignal.hpp>
#include <verdictd/stackExecutor.hpp>

#include "components.hpp"
#include "routes.hpp"

namespace verdictd
{
namespace
{
constexpr const char* kProgramName = "kelto-manager-verdictd";
constexpr const char* kPayloadKey = "verdictd.server_api_payload_max_bytes";

// The registry owns the metrics manager: no holder of this pointer may delete it.
std::shared_ptr<fastmetrics::IManager> metricsManager()
{
    return std::shared_ptr<fastmetrics::IManager>(base::SingletonManagerRegistry::instance<fastmetrics::IManager>(),
                                                  [](fastmetrics::IManager*) {});
}
} // namespace

size_t apiPayloadLimit(const conf::Conf& options)
{
    const auto limit = options.get<int64_t>(kPayloadKey);
    if (limit < 0)
    {
        LOG_WARNING("Invalid configuration: {} is negative ({}). Setting to 0 (unlimited).", kPayloadKey, limit);
        return 0;
    }
    return static_cast<size_t>(limit);
}

Servers startServers(const conf::Conf& options,
                     const Components& components,
                     StackExecutor& exitHandlers,
                     const std::string& startTime)
{
    Servers servers;
    servers.api = std::make_shared<httpsrv::Server>("API services", apiPayloadLimit(options), true);
    exitHandlers.add(
        [api = servers.api]
        {
            // The stop joins every handler thread, so none uses protobuf afterwards.
            api->stop();
            google::protobuf::ShutdownProtobufLibrary();
        });

    auto& api = *servers.api;
    servers.metrics = metricsManager();
    registerMetricsRoutes(api, servers.metrics, kProgramName, startTime);
    registerGeoRoutes(api, components.geoManager);
    registerRouterRoutes(api, components.orchestrator, components.cmStore);
    registerTesterRoutes(api, components.orchestrator, components.cmStore, components.schema);
    registerDumperRoutes(api, components.dumper);
    if (components.rawEventIndexer)
    {
        registerRawEventIndexerRoute(api, components.rawEventIndexer);
    }
    registerContentRoutes(api,
                          components.crud,
                          components.orchestrator,
                          options.get<int64_t>("verdictd.api_resource_payload_max_bytes"),
                          options.get<int64_t>("verdictd.api_resource_kvdb_payload_max_bytes"));
    registerIocRoutes(api,
                      components.iocManager,
                      components.scheduler,
                      components.store,
                      options.get<std::string>("verdictd.kvdb_ioc_input_path"));
    registerStatusRoute(api, components.cmSync, components.iocSync, components.geoManager);
    api.start(options.get<std::string>("verdictd.server_api_socket"), true);

    if (!components.eventProcessing)
    {
        LOG_INFO("Remote engine's HTTP event server DISABLED - events will not be received via HTTP");
        return servers;
    }
    servers.events = std::make_shared<httpsrv::Server>("Event services", 0, false);
    servers.agentCache = std::make_shared<agentcache::AgentMetadataCache>(
        std::chrono::seconds(options.get<uint64_t>("verdictd.agent_metadata_cache_ttl")));
    agentcache::registerCacheMetrics(servers.agentCache);
    exitHandlers.add([events = servers.events] { events->stop(); });
    servers.events->addRoute(
        httpsrv::Method::POST,
        "/events/enriched",
        api::event::handlers::pushEvent(components.orchestrator, components.dumper, servers.agentCache));
    // The run loop sleeps until a signal or the end of this server wakes it.
    servers.events->onListenerEnd(wakeShutdownWait);
    servers.events->start(options.get<std::string>("verdictd.server_enriched_events_socket"), true);
    LOG_INFO("Remote engine's server initialized and started");
    return servers;
}
} // namespace verdictd
