// HttpServer, the job registry's task API on its Unix socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <metrics/iManager.hpp>
#include <uds_http_server/iUdsHttpServer.hpp>

#include <job_registry/taskMetrics.hpp>

#include "apiHandlers.hpp"

namespace job_registry::upgrade
{
class UpgradeApi;
}

namespace job_registry::http
{

// The task API on its Unix socket: the JSON routes of ApiHandlers, liveness and the metrics dump.
class HttpServer
{
public:
    struct Options
    {
        std::string socketPath;
        std::int32_t ioThreads {2};
        // The server's maximum body is never below it.
        std::uint64_t bodyFloor {8388608};
        // Body cap of the manager-task creation route.
        std::uint64_t routeBodyCap {1114112};
    };

    HttpServer(ApiHandlers& handlers, Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before start; the metrics route exists only while the registry is alive at start.
    void setMetricsRegistry(std::weak_ptr<kelto::metrics::IManager> registry);
    // Before start; without one the two upgrade routes are not registered.
    void setUpgradeApi(upgrade::UpgradeApi* api) { m_upgradeApi = api; }
    void start();
    void stopAccepting();
    void stop();
    void registerDiagnostics(metrics::TaskMetrics& metrics);

private:
    using Member = ApiResponse (ApiHandlers::*)(const nlohmann::json&);
    void addJsonRoute(const std::string& path,
                      kelto::uds_http::RouteClass routeClass,
                      Member member,
                      std::uint64_t bodyCap,
                      std::uint64_t sessions);
    void serveJson(const std::string& path,
                   Member member,
                   const kelto::uds_http::HttpRequest* request,
                   kelto::uds_http::IHttpResponder& responder);

    ApiHandlers& m_handlers;
    Options m_options;
    std::unique_ptr<kelto::uds_http::IUdsHttpServer> m_server;
    std::weak_ptr<kelto::metrics::IManager> m_metricsRegistry;
    upgrade::UpgradeApi* m_upgradeApi {nullptr};
};

} // namespace job_registry::http
