#include <cstring>

#include <portald/control/registryAgentGroupSource.hpp>
#include <portald/control/vdClient.hpp>
#include <portald/decoding/bodyDecoder.hpp>
#include <portald/downstream/downstreamConfig.hpp>
#include <portald/endpoints/authRejection.hpp>
#include <portald/endpoints/controlEndpoint.hpp>
#include <portald/endpoints/forwardingEndpoints.hpp>
#include <portald/endpoints/rateGate.hpp>
#include <portald/endpoints/scanVdEndpoint.hpp>
#include <portald/enrollment/enrollmentConfig.hpp>
#include <portald/http/caCertificateSource.hpp>
#include <portald/http/caRecordEventMailbox.hpp>
#include <portald_auth/authConfig.hpp>

#include "agentLimits.hpp"
#include "moduleLog.hpp"
#include "portaldModuleFacade.hpp"

namespace portald
{
namespace
{
constexpr const char* kEnrollVerifiedLabel = "POST /enroll (verified credential)";
constexpr const char* kEnrollUnverifiedLabel = "POST /enroll (unverified: re-enrollment, no credential or spent token)";
constexpr const char* kCacertsLabel = "GET /cacerts";
constexpr const char* kDownstreamKnobs = "downstream_connect_timeout'/'downstream_write_timeout'/'downstream_response_timeout";

const Log::LogFn& cacertsRecordLogFn()
{
    static const Log::LogFn logger(Log::LogFn("kelto-manager-portald:endpoints").compose("cacerts"));
    return logger;
}

const Log::LogFn& controlRecordLogFn()
{
    static const Log::LogFn logger(Log::LogFn("kelto-manager-portald:endpoints").compose("control"));
    return logger;
}

http::RecordLineSink caRecordEmitter(const Log::LogFn& logger)
{
    return [&logger](http::RecordEventLevel level, std::string_view text)
    {
        const int length = static_cast<int>(text.size());
        if (static_cast<int>(level) == 1)
        {
            Log::warning(logger, "%.*s", {__FILE__, __LINE__, "operator()"}, length, text.data());
        }
        else
        {
            Log::info(logger, "%.*s", {__FILE__, __LINE__, "operator()"}, length, text.data());
        }
    };
}

void warnIfBudgetExceedsRequestTimeout(const char* endpoint, const char* knobs, long long budgetMs, long long requestMs)
{
    if (budgetMs <= requestMs)
    {
        return;
    }
    const std::string hint = std::string("Consider increasing the value of 'http_request_timeout', or reducing '") + knobs + "'.";
    Log::warning(communicationLogger(),
                 "Endpoint '%s': the downstream timeouts add up to %lld ms, which exceeds 'http_request_timeout' (%lld "
                 "ms); the HTTP server will cut a slow request off before the downstream deadline is reached. %s",
                 {__FILE__, __LINE__, "warnIfBudgetExceedsRequestTimeout"}, endpoint, budgetMs, requestMs, hint.c_str());
}

long long downstreamBudget(const downstream::DownstreamConfig& config, const downstream::DownstreamTarget& target)
{
    const long long response = target.responseTimeoutMs > 0 ? target.responseTimeoutMs : config.responseTimeoutMs;
    return static_cast<long long>(config.connectTimeoutMs) + config.writeTimeoutMs + response;
}

using CaSourceSlot = std::shared_ptr<std::shared_ptr<http::CaCertificateSource>>;
using CaMailboxSlot = std::shared_ptr<std::shared_ptr<http::CaRecordEventMailbox>>;
} // namespace

void PortaldModuleFacade::startHttpServer()
{
    auto& manager = *m_metrics;
    http::HttpServerConfig serverConfig = http::buildHttpServerConfig(m_record);
    const auto caSource = std::make_shared<std::shared_ptr<http::CaCertificateSource>>();
    const auto caMailbox = std::make_shared<std::shared_ptr<http::CaRecordEventMailbox>>();
    const long long requestMs = static_cast<long long>(serverConfig.requestTimeout) * 1000;

    endpoints::installAuthRejectMetrics(endpoints::makeAuthRejectMetrics(manager));
    m_httpServer = http::makeHttpServer();
    auto& server = *m_httpServer;

    auto keystore = std::make_shared<auth::Keystore>(KELTO_CONFIG_DIR "/client.keys",
                                                     m_record.keyupdate_interval > 0 ? m_record.keyupdate_interval : 10);
    m_agentKeystore = keystore;
    registerKeystoreDiagnostics(keystore);

    const auth::AuthConfig authConfig = auth::buildAuthConfig(m_record);
    const bool zstdEnabled = m_record.http_content_encoding_enabled;
    const auto gatewayDecoder = std::make_shared<const decoding::BodyDecoder>(
        server, zstdEnabled, static_cast<uint64_t>(authConfig.maxDecodedBodySize));
    const AgentLimits limits = buildAgentLimits(m_record, static_cast<uint64_t>(authConfig.maxDecodedBodySize),
                                                serverConfig.maxInflightBytes);
    auto agentLimiter =
        std::make_shared<endpoints::AgentRequestLimiter>(limits.maxRequestsPerAgent, limits.maxInflightBytesPerAgent);
    m_gateway = std::make_unique<endpoints::AuthGateway>(authConfig, m_agentKeystore, gatewayDecoder, agentLimiter);
    const auto statefulDecoder =
        std::make_shared<const decoding::BodyDecoder>(server, zstdEnabled, limits.maxInflightBytesPerAgent);
    const auto enrollmentDecoder = std::make_shared<const decoding::BodyDecoder>(server, zstdEnabled, 16384);

    m_deferredLimiter = std::make_shared<downstream::DeferredWorkLimiter>(
        m_record.max_deferred_requests > 0 ? static_cast<std::size_t>(m_record.max_deferred_requests) : 128);
    const downstream::DownstreamConfig downstreamConfig = downstream::buildDownstreamConfig(m_record);
    m_downstreamClient = std::make_shared<downstream::AsioUdsHttpClient>(downstreamConfig);
    m_downstreamClient->start();
    m_forwarder = std::make_unique<downstream::DeferredForwarder>(
        m_downstreamClient, m_deferredLimiter, downstreamConfig.postProcessThreads, m_forwarderMetrics);
    const std::string engineSocket = downstreamConfig.engineSocketPath;
    const std::string inventorySocket = downstreamConfig.inventorySyncSocketPath;

    server.addRoute(http::Method::GET, "/",
                    [](std::shared_ptr<const http::HttpRequest>, std::shared_ptr<http::IHttpResponder> responder)
                    { responder->send(http::HttpResponse::json(200, R"({"status":"ok","module":"portald"})")); },
                    false, http::ResponseMode::Buffered);

    std::shared_ptr<http::EndpointRateLimiter> cacertsLimiter;
    {
        std::lock_guard lock(m_rateLimiterMutex);
        m_cacertsLimiter = std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildCacertsSettings(m_record));
        cacertsLimiter = m_cacertsLimiter;
    }
    const std::weak_ptr<http::IHttpServer> weakServer = m_httpServer;
    auto cacerts = endpoints::cacerts::makeHandler(
        [weakServer]
        {
            const auto running = weakServer.lock();
            return running ? running->caCertificateSnapshot() : http::CaCertificateSnapshot {};
        },
        m_cacertsMetrics, &m_cacertsHttpMetrics,
        [caSource, caMailbox, emitter = caRecordEmitter(cacertsRecordLogFn())]
        {
            if (!*caMailbox)
            {
                return;
            }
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

    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/stateless",
                                     endpoints::stateless::makeHandler(*m_forwarder, engineSocket, &m_statelessMetrics),
                                     http::ResponseMode::Buffered);
    auto registry = std::make_shared<control::AgentRegistry>();
    auto groupSource = std::make_shared<control::RegistryAgentGroupSource>(registry);
    m_gateway->addAuthenticatedRoute(
        server, http::Method::POST, "/download",
        endpoints::download::makeHandler({KELTO_CONFIG_DIR "/shared", "var/multigroups", "var/upgrade"},
                                         m_downloadMetrics, groupSource),
        http::ResponseMode::Streamed);
    warnIfBudgetExceedsRequestTimeout("/stateless", kDownstreamKnobs,
                                      downstreamBudget(downstreamConfig, endpoints::stateless::target(engineSocket)),
                                      requestMs);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/stats",
                                     endpoints::stats::makeHandler(*m_forwarder, inventorySocket, &m_statsMetrics),
                                     http::ResponseMode::Buffered);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/config",
                                     endpoints::config::makeHandler(*m_forwarder, inventorySocket, &m_configMetrics),
                                     http::ResponseMode::Buffered);
    warnIfBudgetExceedsRequestTimeout(
        "/stats", kDownstreamKnobs,
        downstreamBudget(downstreamConfig, endpoints::stats::target(inventorySocket, "0")), requestMs);
    warnIfBudgetExceedsRequestTimeout(
        "/config", kDownstreamKnobs,
        downstreamBudget(downstreamConfig, endpoints::config::target(inventorySocket, "0")), requestMs);
    m_gateway->addAuthenticatedRoute(
        server, http::Method::POST, "/stateful",
        endpoints::stateful::makeHandler(*m_forwarder, inventorySocket, downstreamConfig.statefulResponseTimeoutMs,
                                         downstreamConfig.statefulRetryAfterSeconds, &m_statefulMetrics),
        http::ResponseMode::Buffered, statefulDecoder);
    warnIfBudgetExceedsRequestTimeout(
        "/stateful", kDownstreamKnobs,
        downstreamBudget(downstreamConfig,
                         endpoints::stateful::target(inventorySocket, "0", downstreamConfig.statefulResponseTimeoutMs)),
        requestMs);

    control::Config controlConfig = control::buildControlConfig(m_record);
    controlConfig.caGenerationProvider =
        [weakServer, caMailbox, emitter = caRecordEmitter(controlRecordLogFn())]() -> std::optional<std::int64_t>
    {
        const auto running = weakServer.lock();
        if (!running)
        {
            return std::nullopt;
        }
        const auto generation = running->caDescriptor();
        if (*caMailbox)
        {
            (*caMailbox)->deliver(emitter);
        }
        return generation;
    };
    auto vdClient = std::make_shared<common::VdClient>("queue/sockets/vd-http.sock", std::chrono::milliseconds(30000),
                                                       std::chrono::milliseconds(5000));
    auto hashCache = std::make_shared<control::HashCache>(controlConfig);
    auto taskClient = std::make_shared<control::TaskClient>(controlConfig.taskSocketPath, controlConfig.taskConcurrency,
                                                            controlConfig.taskDeadlineMs,
                                                            controlConfig.taskMaxQueueSize, m_controlMetrics);
    auto kdbClient = std::make_shared<control::KeltoDBClient>(controlConfig.kdbSocketPath,
                                                              controlConfig.kdbRequestConnections,
                                                              controlConfig.kdbRoundtripDeadlineMs,
                                                              controlConfig.kdbMaxQueueSize, m_controlMetrics);
    m_controlHandler = std::make_unique<control::ControlHandler>(registry, kdbClient, taskClient, hashCache, vdClient,
                                                                 m_controlMetrics, controlConfig);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/control",
                                     endpoints::control::makeHandler(*m_controlHandler, m_controlMetrics),
                                     http::ResponseMode::Buffered);
    warnIfBudgetExceedsRequestTimeout("/control", "control_kdb_roundtrip_deadline'/'control_tm_deadline",
                                      static_cast<long long>(controlConfig.kdbRoundtripDeadlineMs)
                                          + controlConfig.taskDeadlineMs,
                                      requestMs);

    m_scanHandler = std::make_unique<scanvd::ScanVdHandlerImpl>(vdClient, m_scanMetrics, "queue/sockets/vd-http.sock",
                                                                m_record.vd_scan_read_timeout,
                                                                m_record.vd_scan_write_timeout);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/scan/vd",
                                     endpoints::scanvd::makeHandler(*m_scanHandler), http::ResponseMode::Buffered);
    warnIfBudgetExceedsRequestTimeout("/scan/vd", "vd_scan_read_timeout'/'vd_scan_write_timeout",
                                      static_cast<long long>(m_scanHandler->getBudgetMs()), requestMs);

    const enrollment::Config enrollmentConfig = enrollment::buildEnrollmentConfig(m_record);
    std::shared_ptr<auth::PasswordKeySource> passwordSource;
    std::shared_ptr<auth::TokenKeySource> tokenSource;
    if (enrollmentConfig.enabled)
    {
        if (enrollmentConfig.usePassword)
        {
            passwordSource = std::make_shared<auth::PasswordKeySource>(
                KELTO_CONFIG_DIR "/enrolld.pass", enrollmentConfig.passwordRefreshIntervalSeconds,
                enrollmentConfig.workerNode);
        }
        else
        {
            // Open enrollment: credential-less agents rely on it, so it stays, with a warning.
            Log::warning(communicationLogger(),
                         "Agent enrollment over HTTPS is open: no enrollment password is required, so any host that "
                         "reaches this manager can enroll an agent without a credential.",
                         {__FILE__, __LINE__, "startHttpServer"});
        }
        tokenSource = std::make_shared<auth::TokenKeySource>(KELTO_CONFIG_DIR "/enrollment_tokens.json",
                                                             enrollmentConfig.passwordRefreshIntervalSeconds,
                                                             enrollmentConfig.workerNode);
    }
    m_enrollmentAuthenticator = std::make_unique<enrollment::EnrollmentAuthenticator>(
        enrollment::EnrollmentAuthConfig {enrollmentConfig.usePassword, enrollmentConfig.timePolicy,
                                          static_cast<std::uint64_t>(enrollmentConfig.maxBodyBytes), "1"},
        passwordSource, tokenSource);
    m_passwordSource.point(passwordSource);
    registerTokenKeySourceDiagnostics(tokenSource);
    m_enrolldClient = std::make_shared<enrollment::EnrolldClient>(
        "queue/sockets/auth.sock", m_record.cluster_worker,
        static_cast<std::uint32_t>(enrollmentConfig.enrolldConnectTimeoutMs),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldResponseTimeoutMs),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldMaxQueueSize),
        static_cast<std::uint32_t>(enrollmentConfig.enrolldWorkerThreads));
    registerEnrolldQueueDiagnostics(m_enrolldClient);

    std::shared_ptr<http::EndpointRateLimiter> verifiedLimiter;
    std::shared_ptr<http::EndpointRateLimiter> unverifiedLimiter;
    {
        std::lock_guard lock(m_rateLimiterMutex);
        m_enrollLimiter = std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildEnrollSettings(m_record));
        m_enrollUnverifiedLimiter =
            std::make_shared<http::EndpointRateLimiter>(endpoints::ratelimit::buildEnrollSettings(m_record));
        verifiedLimiter = m_enrollLimiter;
        unverifiedLimiter = m_enrollUnverifiedLimiter;
    }
    enrollment::RateGates gates;
    const auto gateOf = [this](std::shared_ptr<http::EndpointRateLimiter> limiter, const char* label)
    {
        auto gate = std::make_shared<const endpoints::ratelimit::Gate>(
            std::move(limiter), &enrollment::rateLimitedResponse, m_enrollmentMetrics.rateLimited, &m_enrollMetrics,
            label);
        std::function<bool(http::IHttpResponder&)> admit;
        if (gate->enabled())
        {
            admit = [gate](http::IHttpResponder& responder) { return gate->admit(responder); };
        }
        return admit;
    };
    gates.verified = gateOf(verifiedLimiter, kEnrollVerifiedLabel);
    gates.unverified = gateOf(unverifiedLimiter, kEnrollUnverifiedLabel);
    server.addRoute(http::Method::POST, "/enroll",
                    enrollment::makeHandler(*m_enrollmentAuthenticator, *m_enrolldClient, enrollmentConfig,
                                            m_enrollmentMetrics, enrollmentDecoder, m_enrollMetrics, std::move(gates)),
                    true, http::ResponseMode::Buffered);
    registerRateLimitDiagnostics();
    warnIfBudgetExceedsRequestTimeout(
        "/enroll", "enrolld_connect_timeout'/'enrolld_response_timeout",
        static_cast<long long>(enrollmentConfig.enrolldConnectTimeoutMs > 0 ? enrollmentConfig.enrolldConnectTimeoutMs
                                                                            : 2000)
            + enrollment::EnrolldClient::resolveResponseTimeoutMs(
                static_cast<std::uint32_t>(enrollmentConfig.enrolldResponseTimeoutMs), enrollmentConfig.workerNode),
        requestMs);

    serverConfig.caStateHook = [caSource, caMailbox](std::shared_ptr<http::CaCertificateSource> source,
                                                     std::shared_ptr<http::CaRecordEventMailbox> mailbox)
    {
        *caSource = std::move(source);
        *caMailbox = std::move(mailbox);
    };
    server.start(serverConfig);
    registerPublicTransportDiagnostics();
    registerControlRegistryDiagnostics(registry);
}

} // namespace portald
