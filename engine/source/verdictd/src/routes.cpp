// Registers the engine's API routes: metrics, geo, router, tester, dumper, raw events,
// content, IOC and status handlers.
#include "routes.hpp"

#include <api/cmcrud/handlers.hpp>
#include <api/dumper/handlers.hpp>
#include <api/geo/handlers.hpp>
#include <api/ioccrud/handlers.hpp>
#include <api/metrics/handlers.hpp>
#include <api/rawevtindexer/handlers.hpp>
#include <api/router/handlers.hpp>
#include <api/status/handlers.hpp>
#include <api/tester/handlers.hpp>
#include <base/eventformat.hpp>
#include <base/logging.hpp>
#include <httpsrv/server.hpp>

namespace verdictd
{
using httpsrv::Method;

void registerMetricsRoutes(httpsrv::Server& server,
                           const std::shared_ptr<fastmetrics::IManager>& metrics,
                           const std::string& programName,
                           const std::string& startTime)
{
    server.addRoute(Method::POST, "/metrics/enable", api::metrics::handlers::enableMetric(metrics));
    server.addRoute(Method::POST, "/metrics/get", api::metrics::handlers::getMetric(metrics));
    server.addRoute(Method::POST, "/metrics/list", api::metrics::handlers::listMetrics(metrics));
    server.addRoute(Method::POST, "/metrics/dump", api::metrics::handlers::dumpMetrics(metrics, programName, startTime));
    LOG_DEBUG("Metrics API registered");
}

void registerGeoRoutes(httpsrv::Server& server, const std::shared_ptr<geo::IManager>& geoManager)
{
    server.addRoute(Method::POST, "/_internal/geo/db/get", api::geo::handlers::getDb(geoManager));
    server.addRoute(Method::POST, "/_internal/geo/db/list", api::geo::handlers::listDb(geoManager));
    LOG_DEBUG("Geo API registered");
}

void registerRouterRoutes(httpsrv::Server& server,
                          const std::shared_ptr<router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& cmStore)
{
    namespace handlers = api::router::handlers;
    server.addRoute(Method::POST, "/_internal/router/route/post", handlers::routePost(router));
    server.addRoute(Method::POST, "/_internal/router/route/delete", handlers::routeDelete(router));
    server.addRoute(Method::POST, "/_internal/router/route/get", handlers::routeGet(router, cmStore));
    server.addRoute(Method::POST, "/_internal/router/route/reload", handlers::routeReload(router));
    server.addRoute(Method::POST, "/_internal/router/route/patchPriority", handlers::routePatchPriority(router));
    server.addRoute(Method::POST, "/_internal/router/table/get", handlers::tableGet(router, cmStore));
    LOG_DEBUG("Router API registered");
}

void registerTesterRoutes(httpsrv::Server& server,
                          const std::shared_ptr<router::ITesterAPI>& tester,
                          const std::shared_ptr<cm::store::ICMStore>& cmStore,
                          const std::shared_ptr<schemf::IValidator>& validator)
{
    namespace handlers = api::tester::handlers;
    server.addRoute(Method::POST, "/_internal/tester/session/post", handlers::sessionPost(tester));
    server.addRoute(Method::POST, "/_internal/tester/session/delete", handlers::sessionDelete(tester));
    server.addRoute(Method::POST, "/_internal/tester/session/get", handlers::sessionGet(tester, cmStore));
    server.addRoute(Method::POST, "/_internal/tester/session/reload", handlers::sessionReload(tester));
    server.addRoute(Method::POST, "/_internal/tester/table/get", handlers::tableGet(tester, cmStore));
    server.addRoute(Method::POST,
                    "/_internal/tester/run/post",
                    handlers::runPost(tester, base::eventformat::parseQueueMessage, validator));
    server.addRoute(Method::POST, "/logtest", handlers::publicRunPost(tester, base::eventformat::makeQueueEvent, validator));
    server.addRoute(Method::DELETE, "/logtest", handlers::logtestDelete(tester, cmStore));
    LOG_DEBUG("Tester API registered");
}

void registerDumperRoutes(httpsrv::Server& server, const std::shared_ptr<dumper::IDumper>& dumper)
{
    server.addRoute(Method::POST, "/_internal/event-dumper/activate", api::dumper::handlers::activateDumper(dumper));
    server.addRoute(
        Method::POST, "/_internal/event-dumper/deactivate", api::dumper::handlers::deactivateDumper(dumper));
    server.addRoute(Method::POST, "/_internal/event-dumper/status", api::dumper::handlers::getDumperStatus(dumper));
    LOG_DEBUG("Dumper Events API registered");
}

void registerRawEventIndexerRoute(httpsrv::Server& server,
                                  const std::shared_ptr<raweventindexer::IRawEventIndexer>& indexer)
{
    server.addRoute(Method::POST,
                    "/_internal/raweventindexer/status",
                    api::rawevtindexer::handlers::getRawEventIndexerStatus(indexer));
    LOG_DEBUG("Raw Event Indexer API registered");
}
void registerContentRoutes(httpsrv::Server& server,
                           const std::shared_ptr<cm::crud::ICrudService>& crud,
                           const std::shared_ptr<router::ITesterAPI>& tester,
                           int64_t resourceLimit,
                           int64_t kvdbLimit)
{
    namespace handlers = api::cmcrud::handlers;
    server.addRoute(Method::POST, "/_internal/content/namespace/list", handlers::namespaceList(crud));
    server.addRoute(Method::POST, "/_internal/content/namespace/create", handlers::namespaceCreate(crud));
    server.addRoute(Method::POST, "/_internal/content/namespace/delete", handlers::namespaceDelete(crud));
    server.addRoute(Method::POST, "/_internal/content/namespace/import", handlers::namespaceImport(crud));
    server.addRoute(Method::POST, "/_internal/content/policy/upsert", handlers::policyUpsert(crud));
    server.addRoute(Method::POST, "/_internal/content/policy/delete", handlers::policyDelete(crud));
    server.addRoute(Method::POST, "/content/validate/policy", handlers::policyValidate(crud, tester));
    server.addRoute(Method::POST, "/_internal/content/list", handlers::resourceList(crud));
    server.addRoute(Method::POST, "/_internal/content/get", handlers::resourceGet(crud));
    server.addRoute(Method::POST, "/_internal/content/upsert", handlers::resourceUpsert(crud));
    server.addRoute(Method::POST, "/_internal/content/delete", handlers::resourceDelete(crud));
    server.addRoute(
        Method::POST, "/content/validate/resource", handlers::resourceValidate(crud, resourceLimit, kvdbLimit));
    LOG_DEBUG("Content Manager CRUD API registered");
}

void registerIocRoutes(httpsrv::Server& server,
                       const std::shared_ptr<ioc::kvdb::IKVDBManager>& iocManager,
                       const std::shared_ptr<scheduler::IScheduler>& scheduler,
                       const std::shared_ptr<store::IStore>& store,
                       const std::filesystem::path& inputDirectory)
{
    server.addRoute(Method::POST,
                    "/content/ioc/update",
                    api::ioccrud::handlers::syncIoc(iocManager, scheduler, store, inputDirectory));
    server.addRoute(Method::GET, "/content/ioc/state", api::ioccrud::handlers::getIocState(store));
    LOG_DEBUG("IOC CRUD API registered");
}

void registerStatusRoute(httpsrv::Server& server,
                         const std::shared_ptr<cm::sync::ICMSync>& contentSync,
                         const std::shared_ptr<ioc::sync::IIocSync>& iocSync,
                         const std::shared_ptr<geo::IManager>& geoManager)
{
    server.addRoute(Method::GET, "/status", api::status::handlers::getStatus(contentSync, iocSync, geoManager));
    LOG_DEBUG("Status API registered.");
}
} // namespace verdictd
