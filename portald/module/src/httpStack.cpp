// The agents' HTTPS server of one start: the components its routes share, then
// one installer per route family, then the server's start.
#include <kelto_paths/kelto_paths.h>
#include <portald/decoding/bodyDecoder.hpp>
#include <portald/endpoints/authRejection.hpp>
#include <portald/enrollment/enrollmentEndpoint.hpp>
#include <portald/auth/authConfig.hpp>

#include "agentLimits.hpp"
#include "moduleLog.hpp"
#include "portaldModuleFacade.hpp"
#include "routes/routeContext.hpp"

namespace portald
{

// Makes the components in dependency order: the server before the decoders that refer to it, the
// keystore, decoder and limiter before the gateway, and the client and deferred limiter before the
// forwarder.
RouteContext PortaldModuleFacade::buildRouteContext(const http::HttpServerConfig& serverConfig)
{
    endpoints::installAuthRejectMetrics(endpoints::makeAuthRejectMetrics(*m_metrics));
    m_httpServer = http::makeHttpServer();
    auto& server = *m_httpServer;

    // A reload interval of zero or less falls back to 10.
    auto keystore = std::make_shared<auth::Keystore>(KELTO_CLIENT_KEYS,
                                                     m_record.keyupdate_interval > 0 ? m_record.keyupdate_interval : 10);
    m_agentKeystore = keystore;
    registerKeystoreDiagnostics(keystore);

    const auth::AuthConfig authConfig = auth::buildAuthConfig(m_record);
    const bool zstdEnabled = m_record.http_content_encoding_enabled;
    const auto gatewayDecoder = std::make_shared<const decoding::BodyDecoder>(
        server, zstdEnabled, static_cast<uint64_t>(authConfig.maxDecodedBodySize));
    // With no per-agent byte cap set, a decoded cap of 10 and a budget of 100 give max(10, 50) =
    // 50. The request cap stays at 6 unless the record has a positive one.
    const AgentLimits limits = buildAgentLimits(m_record, static_cast<uint64_t>(authConfig.maxDecodedBodySize),
                                                serverConfig.maxInflightBytes);
    auto agentLimiter =
        std::make_shared<endpoints::AgentRequestLimiter>(limits.maxRequestsPerAgent, limits.maxInflightBytesPerAgent);
    m_gateway = std::make_unique<endpoints::AuthGateway>(authConfig, m_agentKeystore, gatewayDecoder, agentLimiter);

    // A setting of zero or less gives 128 slots.
    m_deferredLimiter = std::make_shared<downstream::DeferredWorkLimiter>(
        m_record.max_deferred_requests > 0 ? static_cast<std::size_t>(m_record.max_deferred_requests) : 128);
    const downstream::DownstreamConfig downstreamConfig = downstream::buildDownstreamConfig(m_record);
    m_downstreamClient = std::make_shared<downstream::AsioUdsHttpClient>(downstreamConfig);
    m_downstreamClient->start();
    m_forwarder = std::make_unique<downstream::DeferredForwarder>(
        m_downstreamClient, m_deferredLimiter, downstreamConfig.postProcessThreads, m_forwarderMetrics);

    // The two certificate holders start out empty: each is a shared pointer to a null pointer,
    // filled later by the hook in startHttpServer. The timeout is widened before the
    // multiplication, which avoids int overflow. The server reference is valid for as long as
    // m_httpServer's object lives.
    return RouteContext {
        server,
        m_httpServer,
        static_cast<long long>(serverConfig.requestTimeout) * 1000,
        std::make_shared<std::shared_ptr<http::CaCertificateSource>>(),
        std::make_shared<std::shared_ptr<http::CaRecordEventMailbox>>(),
        downstreamConfig,
        std::make_shared<control::AgentRegistry>(),
        std::make_shared<common::VdClient>(KELTO_VD_HTTP_SOCK, std::chrono::milliseconds(30000),
                                           std::chrono::milliseconds(5000)),
        std::make_shared<const decoding::BodyDecoder>(server, zstdEnabled, limits.maxInflightBytesPerAgent),
        std::make_shared<const decoding::BodyDecoder>(server, zstdEnabled, enrollment::kMaxEnrollmentBody),
    };
}

// Routes and the certificate hook are in place before the server starts, and the gauges are
// registered after it. If start throws, neither registration runs.
void PortaldModuleFacade::startHttpServer()
{
    http::HttpServerConfig serverConfig = http::buildHttpServerConfig(m_record);
    RouteContext context = buildRouteContext(serverConfig);

    installPublicRoutes(context);
    installForwardingRoutes(context);
    installDownloadRoute(context);
    installControlRoute(context);
    installScanVdRoute(context);
    installEnrollRoute(context);

    // The hook copies the outer pointers and assigns through them, so a route that copied the same
    // holders earlier sees the new source and mailbox. It does not depend on context, which ends
    // with this function.
    serverConfig.caStateHook = [caSource = context.caSource, caMailbox = context.caMailbox](
                                   std::shared_ptr<http::CaCertificateSource> source,
                                   std::shared_ptr<http::CaRecordEventMailbox> mailbox)
    {
        *caSource = std::move(source);
        *caMailbox = std::move(mailbox);
    };
    m_httpServer->start(serverConfig);
    registerPublicTransportDiagnostics();
    registerControlRegistryDiagnostics(context.registry);
}

} // namespace portald
