// PortaldModuleFacade of portaldModuleFacade.cpp, behind the exports of portaldModule.cpp.
#pragma once
// The owner of one module start, shared by the exports, the route installers in
// routes/ and the diagnostics; it holds every component the routes use.

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <metrics/manager.hpp>
#include <portald/control/agentRegistry.hpp>
#include <portald/control/controlHandler.hpp>
#include <portald/control/controlMetrics.hpp>
#include <portald/downstream/asioUdsHttpClient.hpp>
#include <portald/downstream/deferredForwarder.hpp>
#include <portald/downstream/deferredWorkLimiter.hpp>
#include <portald/downstream/forwarderMetrics.hpp>
#include <portald/endpoints/authGateway.hpp>
#include <portald/endpoints/cacertsEndpoint.hpp>
#include <portald/endpoints/downloadEndpoint.hpp>
#include <portald/enrollment/enrolldClient.hpp>
#include <portald/enrollment/enrollmentAuthenticator.hpp>
#include <portald/enrollment/enrollmentEndpoint.hpp>
#include <portald/http_server/endpointRateLimiter.hpp>
#include <portald/http_server/iHttpServer.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>
#include <portald/scanvd/scanVdHandlerImpl.hpp>
#include <portald/auth/keystore.hpp>
#include <portald/auth/passwordKeySource.hpp>
#include <portald/auth/tokenKeySource.hpp>
#include <portald/module_config/portald_module_config.h>
#include <uds_http_server/iUdsHttpServer.hpp>
#include <singleton/singleton.hpp>

#include "diagnosticReference.hpp"

namespace portald
{

// A forward declaration is enough here, since the class only declares functions that return or
// take this type. A file that defines or calls one of them needs the full type from
// routes/routeContext.hpp.
struct RouteContext;

using ModuleLogFunction = std::function<void(int, const char*, const char*, int, const char*, const char*, va_list)>;

/// Owns every component of one module start and takes them down in a fixed
/// order; a worker thread logs a heartbeat while the module runs.
class PortaldModuleFacade : public Singleton<PortaldModuleFacade>
{
public:
    PortaldModuleFacade();
    virtual ~PortaldModuleFacade();
    PortaldModuleFacade(const PortaldModuleFacade&) = delete;
    PortaldModuleFacade& operator=(const PortaldModuleFacade&) = delete;

    /// Throws what a failed start threw, leaving the module not started.
    void start(const ModuleLogFunction& log, const portald_module_config_t& record);
    // Joins the worker thread, so it must not be called from that thread. Without a completed
    // start it returns with no effect.
    void stop();

    /// The running public server, for the two TLS queries; null when none.
    std::shared_ptr<http::IHttpServer> publicServer() const { return m_publicServer.lock(); }
    /// The module's registry.
    kelto::metrics::IManager& metrics() const { return *m_metrics; }
    // Turns true only when the worker has been launched, as the last step of start, and false
    // again before stop joins the worker.
    bool started() const;

private:
    void run();
    void runLoop();
    void startHttpServer();
    // The components the routes of a start share; the installers add one route family each.
    RouteContext buildRouteContext(const http::HttpServerConfig& serverConfig);
    void installPublicRoutes(RouteContext& context);
    // Uses m_gateway and m_forwarder without a null test, so both must exist before the call.
    void installForwardingRoutes(RouteContext& context);
    void installDownloadRoute(RouteContext& context);
    // Needs m_gateway in place and creates m_controlHandler, which its route then works on.
    void installControlRoute(RouteContext& context);
    void installScanVdRoute(RouteContext& context);
    // Creates m_enrolldClient, m_enrollmentAuthenticator and two of the limiters. It works without
    // the gateway, because the route goes straight to the server.
    void installEnrollRoute(RouteContext& context);
    void startAdminServer();
    void resetHttpServerStack();
    // Releases components only: the worker thread, m_started, m_record and the metrics are left to
    // the callers.
    void releaseComponents();

    void registerPublicTransportDiagnostics();
    void registerAdminTransportDiagnostics();
    void registerKeystoreDiagnostics(const std::shared_ptr<auth::Keystore>& keystore);
    void registerTokenKeySourceDiagnostics(const std::shared_ptr<auth::TokenKeySource>& source);
    void registerEnrolldQueueDiagnostics(const std::shared_ptr<enrollment::EnrolldClient>& client);
    void registerRateLimitDiagnostics();
    void registerControlRegistryDiagnostics(const std::shared_ptr<control::AgentRegistry>& registry);
    // Takes a pointer to member, not a limiter. It names the field and not the object in it, so it
    // still holds after a later start has put a new limiter there.
    void registerRateLimiter(std::shared_ptr<http::EndpointRateLimiter> PortaldModuleFacade::*member,
                             const char* segment,
                             const char* label);

    // Serialises start and stop and guards m_started. It is mutable so that the const started()
    // can lock it.
    mutable std::mutex m_lifecycleMutex;
    // The worker holds this mutex except while it waits on m_loopCondition, and stop takes it just
    // to set m_stopRequested. Keeping it apart from m_lifecycleMutex lets the worker run its loop
    // without touching the lock that start and stop hold.
    std::mutex m_loopMutex;
    std::condition_variable m_loopCondition;
    std::atomic<bool> m_stopRequested {false};
    bool m_started {false};
    // Destroying a std::thread that is still joinable ends the process. stop moves the thread out
    // and joins it, and the destructor calls stop for that reason among others.
    std::thread m_worker;
    portald_module_config_t m_record {};
    // The owning pointer of the public server. Route callbacks keep a weak pointer to it instead;
    // a shared one stored inside a route would let the server keep itself alive after the reset in
    // releaseComponents.
    std::shared_ptr<http::IHttpServer> m_httpServer;
    std::shared_ptr<kelto::uds_http::IUdsHttpServer> m_adminServer;

    // The references in this group are separate from the owning pointers, and releaseComponents
    // resets only the latter. Readers go through lock() and must expect null, as the callers of
    // publicServer() do.
    DiagnosticReference<kelto::uds_http::IUdsHttpServer> m_adminTransport;
    DiagnosticReference<http::IHttpServer> m_publicServer;
    DiagnosticReference<downstream::DeferredWorkLimiter> m_publicLimiter;
    DiagnosticReference<control::AgentRegistry> m_controlRegistry;
    DiagnosticReference<enrollment::EnrolldClient> m_enrolldQueue;
    DiagnosticReference<auth::Keystore> m_keystore;
    DiagnosticReference<auth::PasswordKeySource> m_passwordSource;
    DiagnosticReference<auth::TokenKeySource> m_tokenSource;

    // Guards the three limiter pointers below, not the limiters' own work. The installers copy a
    // pointer out under the lock and build their gates from the copy.
    mutable std::mutex m_rateLimiterMutex;
    std::shared_ptr<http::EndpointRateLimiter> m_enrollLimiter;
    std::shared_ptr<http::EndpointRateLimiter> m_enrollUnverifiedLimiter;
    std::shared_ptr<http::EndpointRateLimiter> m_cacertsLimiter;
    bool m_rateLimitersRegistered {false};

    std::shared_ptr<auth::IAgentKeystore> m_agentKeystore;
    // Authenticated routes are added through this object, and it is released only after both
    // servers are gone.
    std::unique_ptr<endpoints::AuthGateway> m_gateway;
    std::shared_ptr<downstream::DeferredWorkLimiter> m_deferredLimiter;
    std::shared_ptr<downstream::AsioUdsHttpClient> m_downstreamClient;
    std::unique_ptr<downstream::DeferredForwarder> m_forwarder;
    // Declared ahead of the metric groups, so it is destroyed after them: members go in reverse
    // order of declaration.
    std::shared_ptr<kelto::metrics::Manager> m_metrics;
    control::ControlMetrics m_controlMetrics;
    std::unique_ptr<control::ControlHandler> m_controlHandler;
    scanvd::ScanVdMetrics m_scanMetrics;
    std::unique_ptr<scanvd::ScanVdHandlerImpl> m_scanHandler;
    enrollment::EnrollmentMetrics m_enrollmentMetrics;
    std::unique_ptr<enrollment::EnrollmentAuthenticator> m_enrollmentAuthenticator;
    std::shared_ptr<enrollment::EnrolldClient> m_enrolldClient;
    downstream::ForwarderMetrics m_forwarderMetrics;
    endpoints::download::DownloadMetrics m_downloadMetrics;
    endpoints::cacerts::CacertsMetrics m_cacertsMetrics;
    // The forwarding handlers receive the address of their group, for example &m_statelessMetrics.
    // The groups therefore have to stay in place as members for as long as a route may use them.
    metrics::EndpointHttpMetrics m_statelessMetrics;
    metrics::EndpointHttpMetrics m_statefulMetrics;
    metrics::EndpointHttpMetrics m_statsMetrics;
    metrics::EndpointHttpMetrics m_configMetrics;
    metrics::EndpointHttpMetrics m_enrollMetrics;
    metrics::EndpointHttpMetrics m_cacertsHttpMetrics;
};

} // namespace portald
