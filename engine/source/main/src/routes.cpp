/*
 * Connects the engine's HTTP API to the server, one function for each area. Every route is a POST
 * whose handler is built from the object passed in, and each function ends with a debug line once
 * its routes are added. Metrics live under /metrics, the other areas under /_internal. No state is
 * kept here between calls.
 */
#include "routes.hpp"

#include <api/dumper/handlers.hpp>
#include <api/geo/handlers.hpp>
#include <api/metrics/handlers.hpp>
#include <api/rawevtindexer/handlers.hpp>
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
    // The dump is the one metrics handler that also needs the program name and start time, which
    // is why this function takes them.
    server.addRoute(Method::POST, "/metrics/dump", api::metrics::handlers::dumpMetrics(metrics, programName, startTime));
    LOG_DEBUG("Metrics API registered");
}

void registerGeoRoutes(httpsrv::Server& server, const std::shared_ptr<geo::IManager>& geoManager)
{
    server.addRoute(Method::POST, "/_internal/geo/db/get", api::geo::handlers::getDb(geoManager));
    server.addRoute(Method::POST, "/_internal/geo/db/list", api::geo::handlers::listDb(geoManager));
    LOG_DEBUG("Geo API registered");
}

void registerDumperRoutes(httpsrv::Server& server, const std::shared_ptr<dumper::IDumper>& dumper)
{
    // The pointer is passed on without a null check, so the three routes are added whether or not
    // there is a dumper.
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
} // namespace verdictd
