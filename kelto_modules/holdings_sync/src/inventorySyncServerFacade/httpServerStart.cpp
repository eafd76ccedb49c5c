// The facade's HTTP server start: route classes, handlers and transport diagnostics.
#include <holdings_sync/inventorySyncServerFacade.hpp>

#include <holdings_sync/agentSessionLimiter.hpp>
#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/deleteAgentEndpoint.hpp>
#include <holdings_sync/metricsEndpoint.hpp>
#include <holdings_sync/reportEndpoints.hpp>
#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/syncEndpoint.hpp>
#include <holdings_sync/vdScanEndpoint.hpp>

#include "inventorySyncServerFacade/moduleLogTag.hpp"

namespace invsync
{
namespace
{

using kelto::uds_http::Method;
using kelto::uds_http::RouteClass;
using kelto::uds_http::RouteOptions;
using kelto::uds_http::UdsHttpServerDiagnostics;

RouteOptions routeOf(RouteClass routeClass, uint64_t backstopSeconds = 0)
{
    RouteOptions options;
    options.routeClass = routeClass;
    options.responseTimeout = backstopSeconds;
    return options;
}

struct TransportMetric
{
    const char* name;
    const char* unit;
    const char* description;
    uint64_t UdsHttpServerDiagnostics::*value;
};

const TransportMetric kTransportMetrics[] = {
    {"server.budget.available.bytes", "bytes", "Bytes the in-flight payload budget can still admit",
     &UdsHttpServerDiagnostics::budgetAvailableBytes},
    {"server.budget.inflight.bytes", "bytes", "Bytes currently reserved by admitted requests",
     &UdsHttpServerDiagnostics::budgetInflightBytes},
    {"server.budget.inflight.requests", "requests", "Requests currently holding a budget reservation",
     &UdsHttpServerDiagnostics::budgetInflightRequests},
    {"server.sessions.live", "connections",
     "Open transport connections, deferred replies included (superset: the per-class counts exclude connections "
     "still reading their head)",
     &UdsHttpServerDiagnostics::liveSessions},
    {"server.sessions.data", "connections", "Sessions classified on data-class routes",
     &UdsHttpServerDiagnostics::dataSessions},
    {"server.sessions.control", "connections", "Sessions classified on control-class routes",
     &UdsHttpServerDiagnostics::controlSessions},
    {"server.sessions.liveness", "connections", "Sessions classified on liveness-class routes",
     &UdsHttpServerDiagnostics::livenessSessions},
    {"server.rejected.budget", "requests", "Requests answered 503 because the in-flight payload budget was exhausted",
     &UdsHttpServerDiagnostics::rejectedBudget},
    {"server.rejected.session_cap", "requests", "Requests answered 503 because their class session cap was reached",
     &UdsHttpServerDiagnostics::rejectedSessionCap},
    {"server.rejected.shutdown", "requests", "Requests answered 503 because the server was already stopping",
     &UdsHttpServerDiagnostics::rejectedShutdown},
    {"server.rejected.no_response", "requests", "Requests answered 503 because their handler produced no response",
     &UdsHttpServerDiagnostics::rejectedNoResponse},
};

} // namespace

void InventorySyncServerFacade::startHttpServer(const kelto::uds_http::UdsHttpServerConfig& config)
{
    m_server = kelto::uds_http::makeUdsHttpServer();
    m_server->addRoute(Method::GET,
                       "/",
                       [](std::shared_ptr<const kelto::uds_http::HttpRequest>,
                          std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
                       {
                           responder->send(kelto::uds_http::HttpResponse::json(
                               200, "{\"status\":\"ok\",\"module\":\"holdings_sync\"}"));
                       },
                       routeOf(RouteClass::Liveness));

    const auto identity = common::buildClusterIdentity(m_record);
    if (identity.replacedBytes)
    {
        Log::warning(moduleLogFn(),
                     "The configured cluster name contains bytes that are not valid UTF-8; they have been replaced "
                     "with '?' so documents can still be serialized. Fix <cluster><name> in the manager configuration.",
                     KELTO_LOG_SITE);
    }
    auto limiter = std::make_shared<sync::AgentSessionLimiter>(m_record.max_sessions_per_agent);
    auto agentBusy = m_metrics->getOrCreateCounter(
        "sync.agent_busy.total",
        "Sessions refused with 503 because their agent already had 'holdings_sync_max_sessions_per_agent' sessions "
        "pending",
        "count");
    auto vdRetryAfter = m_metrics->getOrCreateCounter(
        "vd.retry_after.total", "503 responses carrying a Retry-After header (the CVE feed was not ready)", "count");
    const auto counters = metrics::RequestCounters::make(*m_metrics);

    m_server->addRoute(Method::POST,
                       "/stateful",
                       endpoints::sync::makeHandler({m_pipeline,
                                                     m_syncConnector,
                                                     identity,
                                                     m_record.vd_feed_retry_after_seconds,
                                                     m_lane,
                                                     m_scanner,
                                                     counters,
                                                     vdRetryAfter,
                                                     limiter,
                                                     agentBusy}),
                       routeOf(RouteClass::Data));
    m_server->addRoute(
        Method::POST, "/stats", endpoints::stats::makeHandler(m_asyncConnector, identity), routeOf(RouteClass::Data));
    m_server->addRoute(
        Method::POST, "/config", endpoints::config::makeHandler(m_asyncConnector, identity), routeOf(RouteClass::Data));
    m_server->addRoute(Method::POST,
                       "/_internal/agents/delete",
                       endpoints::delete_agent::makeHandler({m_pipeline, m_syncConnector, m_asyncConnector, counters}),
                       routeOf(RouteClass::Control, 900));
    m_server->addRoute(Method::POST,
                       "/_internal/vd/scan",
                       endpoints::vd_scan::makeHandler({m_lane, counters}),
                       routeOf(RouteClass::Control, 450));
    m_server->addRoute(Method::GET, "/metrics", endpoints::metrics::makeHandler(m_metrics), routeOf(RouteClass::Liveness));

    m_server->start(config);
    registerTransportDiagnostics();
    Log::info(moduleLogFn(),
              "inventory sync server listening on '%s' (routes: GET /, GET %s, %s, %s, %s, %s and %s; %zu sync "
              "worker(s)).",
              KELTO_LOG_SITE,
              config.socketPath.c_str(),
              "/metrics",
              "/stateful",
              "/stats",
              "/config",
              "/_internal/agents/delete",
              "/_internal/vd/scan",
              m_pipeline ? m_pipeline->workerCount() : size_t {0});
}

void InventorySyncServerFacade::registerTransportDiagnostics()
{
    std::lock_guard lock(m_diagnosticsMutex);
    m_diagnosedServer = m_server;
    if (m_diagnosticsRegistered)
    {
        return;
    }
    m_diagnosticsRegistered = true;
    for (const auto& metric : kTransportMetrics)
    {
        m_metrics->registerPullMetric(
            metric.name,
            [this, value = metric.value]() -> unsigned long
            {
                std::lock_guard diagnostics(m_diagnosticsMutex);
                const auto server = m_diagnosedServer.lock();
                return server ? server->diagnostics().*value : 0;
            },
            metric.description,
            metric.unit);
    }
}

} // namespace invsync
