// The routes an agent reaches without credentials: the liveness answer and the CA bundle.
#include <portald/endpoints/rateGate.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{
namespace
{
constexpr const char* kCacertsLabel = "GET /cacerts";

// The static outlives every sink that refers to it, which caRecordEmitter requires of its
// argument.
const Log::LogFn& cacertsRecordLogFn()
{
    static const Log::LogFn logger(Log::LogFn("kelto-manager-portald:endpoints").compose("cacerts"));
    return logger;
}
} // namespace

void PortaldModuleFacade::installPublicRoutes(RouteContext& context)
{
    auto& server = context.server;
    // The callback captures nothing and answers with a constant, so a 200 shows that the server
    // handles requests and says nothing about the daemons behind the other routes.
    server.addRoute(http::Method::GET, "/",
                    [](std::shared_ptr<const http::HttpRequest>, std::shared_ptr<http::IHttpResponder> responder)
                    { responder->send(http::HttpResponse::json(200, R"({"status":"ok","module":"portald"})")); },
                    false, http::ResponseMode::Buffered);

    std::shared_ptr<http::EndpointRateLimiter> cacertsLimiter;
    {
        // The member is replaced under the mutex, and the local copy is what the route keeps using
        // after the lock is released.
        std::lock_guard lock(m_rateLimiterMutex);
        m_cacertsLimiter = std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildCacertsSettings(m_record));
        cacertsLimiter = m_cacertsLimiter;
    }
    auto cacerts = endpoints::cacerts::makeHandler(
        [weakServer = context.weakServer]
        {
            // The snapshot is taken per call, so a changed certificate is seen without adding the
            // route again. If the server is already gone, the handler gets an empty snapshot.
            const auto running = weakServer.lock();
            return running ? running->caCertificateSnapshot() : http::CaCertificateSnapshot {};
        },
        m_cacertsMetrics, &m_cacertsHttpMetrics,
        [caSource = context.caSource, caMailbox = context.caMailbox, emitter = caRecordEmitter(cacertsRecordLogFn())]
        {
            // Tests the inner pointer on every call, as it may be null; then there are no events
            // to pass on.
            if (!*caMailbox)
            {
                return;
            }
            // With a CA source the events are logged and also persisted through it. Without one
            // they can only be logged, so the mailbox delivers them straight to the sink.
            if (*caSource)
            {
                http::deliverAndPersistRecordEvents(**caSource, **caMailbox, emitter);
            }
            else
            {
                (*caMailbox)->deliver(emitter);
            }
        });
    server.addRoute(http::Method::GET, "/cacerts",
                    endpoints::ratelimit::wrap(std::move(cacerts), cacertsLimiter,
                                               &endpoints::cacerts::rateLimitedResponse, m_cacertsMetrics.rateLimited,
                                               &m_cacertsHttpMetrics, kCacertsLabel),
                    false, http::ResponseMode::Buffered);
}

} // namespace portald
