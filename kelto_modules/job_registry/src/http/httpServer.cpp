// The task API server: its routes on the Unix socket, liveness and the metrics dump.
#include "httpServer.hpp"

#include <algorithm>
#include <cstddef>

#include <json_nesting/jsonNesting.hpp>
#include <metrics/dumpJson.hpp>

#include "moduleLogFns.hpp"
#include "upgrade/upgradeService.hpp"

namespace job_registry::http
{
namespace
{
using kelto::uds_http::HttpResponse;
using kelto::uds_http::Method;
using kelto::uds_http::RouteClass;
using kelto::uds_http::RouteOptions;

constexpr std::size_t MAX_DEPTH = 256;
constexpr const char* INTERNAL_ERROR = R"({"error":"internal_error","message":"see the manager log"})";

HttpResponse jsonAnswer(int status, std::string body)
{
    return HttpResponse::json(status, std::move(body));
}
} // namespace

HttpServer::HttpServer(ApiHandlers& handlers, Options options)
    : m_handlers(handlers)
    , m_options(std::move(options))
{
}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::setMetricsRegistry(std::weak_ptr<kelto::metrics::IManager> registry)
{
    m_metricsRegistry = std::move(registry);
}

void HttpServer::serveJson(const std::string& path,
                           Member member,
                           const kelto::uds_http::HttpRequest* request,
                           kelto::uds_http::IHttpResponder& responder)
{
    try
    {
        if (request == nullptr)
        {
            responder.send(jsonAnswer(400, R"({"error":"invalid_json","message":"empty request"})"));
            return;
        }
        if (!json_nesting::nestsWithin(request->body, MAX_DEPTH))
        {
            responder.send(
                jsonAnswer(400, R"({"error":"invalid_json","message":"body nests deeper than the allowed limit"})"));
            return;
        }
        auto body = nlohmann::json::parse(request->body, nullptr, false, false);
        if (body.is_discarded())
        {
            responder.send(jsonAnswer(400, R"({"error":"invalid_json","message":"body is not valid JSON"})"));
            return;
        }
        if (!body.is_object())
        {
            body = nlohmann::json::object();
        }
        const auto answer = (m_handlers.*member)(body);
        responder.send(jsonAnswer(answer.status, answer.body.dump()));
    }
    catch (const std::exception& e)
    {
        Log::error(httpLogFn(), "Unhandled error serving %s: %s", KELTO_LOG_SITE, path.c_str(), e.what());
        responder.send(jsonAnswer(500, INTERNAL_ERROR));
    }
    catch (...)
    {
        responder.send(jsonAnswer(500, INTERNAL_ERROR));
    }
}

void HttpServer::addJsonRoute(const std::string& path,
                              RouteClass routeClass,
                              Member member,
                              std::uint64_t bodyCap,
                              std::uint64_t sessions)
{
    m_server->addRoute(
        Method::POST,
        path,
        [this, path, member](auto request, auto responder) { serveJson(path, member, request.get(), *responder); },
        RouteOptions {routeClass, bodyCap, sessions, 0});
}

void HttpServer::start()
{
    m_server = kelto::uds_http::makeUdsHttpServer();
    addJsonRoute("/v1/tasks", RouteClass::Data, &ApiHandlers::createAgentTask, 0, 0);
    addJsonRoute("/v1/tasks/bulk", RouteClass::Data, &ApiHandlers::createAgentTasksBulk, 0, 0);
    addJsonRoute("/v1/tasks/pending", RouteClass::Data, &ApiHandlers::takePendingAgentTasks, 0, 0);
    addJsonRoute("/v1/tasks/pending/ticket", RouteClass::Data, &ApiHandlers::pendingTicket, 0, 0);
    addJsonRoute("/v1/manager-tasks", RouteClass::Control, &ApiHandlers::createManagerTask, m_options.routeBodyCap, 128);
    addJsonRoute("/v1/manager-tasks/get", RouteClass::Control, &ApiHandlers::getManagerTask, 0, 0);
    addJsonRoute("/v1/manager-tasks/by-agent", RouteClass::Control, &ApiHandlers::getManagerTaskByAgent, 0, 0);
    addJsonRoute("/v1/manager-tasks/list", RouteClass::Control, &ApiHandlers::listManagerTasks, 0, 0);
    addJsonRoute("/v1/manager-tasks/count", RouteClass::Control, &ApiHandlers::countManagerTasks, 0, 0);
    if (m_upgradeApi != nullptr)
    {
        auto* api = m_upgradeApi;
        m_server->addRoute(
            Method::POST,
            "/v1/agents/upgrade",
            [api](auto request, auto responder) { api->handleUpgrade(std::move(request), std::move(responder)); },
            RouteOptions {RouteClass::Control, 0, 32, 0});
        m_server->addRoute(
            Method::POST,
            "/v1/agents/upgrade-custom",
            [api](auto request, auto responder) { api->handleUpgradeCustom(std::move(request), std::move(responder)); },
            RouteOptions {RouteClass::Control, 0, 32, 0});
    }
    m_server->addRoute(
        Method::GET,
        "/v1/health",
        [](auto, auto responder) { responder->send(jsonAnswer(200, R"({"status":"ok"})")); },
        RouteOptions {RouteClass::Liveness, 0, 0, 0});
    if (!m_metricsRegistry.expired())
    {
        m_server->addRoute(
            Method::GET,
            "/v1/metrics",
            [registry = m_metricsRegistry](auto, auto responder)
            {
                const auto alive = registry.lock();
                if (!alive)
                {
                    responder->send(jsonAnswer(503, R"({"error":"unavailable","message":"metrics registry is gone"})"));
                    return;
                }
                responder->send(jsonAnswer(200, kelto::metrics::dumpJson(*alive, {"job_registry", {}, false})));
            },
            RouteOptions {RouteClass::Control, 0, 0, 0});
    }

    kelto::uds_http::UdsHttpServerConfig config;
    config.socketPath = m_options.socketPath;
    config.socketMode = 0660;
    config.ioThreads = static_cast<std::uint64_t>(std::max(m_options.ioThreads, 1));
    config.maxBodySize = std::max(m_options.routeBodyCap, m_options.bodyFloor);
    config.logTag = httpLogFn().tag();
    config.serverName = "task manager";
    config.serverHeader = "kelto-task-manager";
    m_server->start(config);
    Log::info(httpLogFn(), "Listening on '%s'", KELTO_LOG_SITE, m_options.socketPath.c_str());
}

void HttpServer::stopAccepting()
{
    if (m_server)
    {
        m_server->stopAccepting();
    }
}

void HttpServer::stop()
{
    if (m_server)
    {
        m_server->stop();
        m_server.reset();
    }
}

void HttpServer::registerDiagnostics(metrics::TaskMetrics& metrics)
{
    const auto field = [this](std::uint64_t kelto::uds_http::UdsHttpServerDiagnostics::*member)
    {
        return [this, member]() -> std::uint64_t { return m_server ? m_server->diagnostics().*member : 0; };
    };
    metrics.registerPull("job_registry.http.live_sessions",
                         field(&kelto::uds_http::UdsHttpServerDiagnostics::liveSessions),
                         "Open connections on the task manager socket",
                         "connections");
    metrics.registerPull("job_registry.http.inflight_requests",
                         field(&kelto::uds_http::UdsHttpServerDiagnostics::budgetInflightRequests),
                         "Requests currently holding a budget reservation",
                         "requests");
    metrics.registerPull("job_registry.http.inflight_bytes",
                         field(&kelto::uds_http::UdsHttpServerDiagnostics::budgetInflightBytes),
                         "Bytes reserved from the in-flight budget",
                         "bytes");
}

} // namespace job_registry::http
