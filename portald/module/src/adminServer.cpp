// The module's admin server: liveness, metrics and readiness pages on a local Unix
// socket, read through weak references so a page never keeps a component up.
#include <chrono>
#include <string>

#include <kelto_paths/kelto_paths.h>
#include <metrics/dumpJson.hpp>
#include <openssl/crypto.h>
#include <portald/listener_certs/tlsInventory.hpp>

#include "moduleLog.hpp"
#include "portaldModuleFacade.hpp"

namespace portald
{
namespace
{
// Runs an HTTP server on a local Unix socket with four GET routes that answer in JSON about the
// module's state. Apart from the root page, handlers lock weak pointers for each request: a
// required component that is gone gives 503, an optional one is left out of the page. The routes
// are added before the server starts, so no request can come in ahead of its route. A standard
// exception during setup is logged, and the module carries on without this server.
constexpr const char* kAdminSocket = KELTO_REMOTE_ADMIN_HTTP_SOCK;
using kelto::uds_http::HttpResponse;
using Request = std::shared_ptr<const kelto::uds_http::HttpRequest>;
using Responder = std::shared_ptr<kelto::uds_http::IHttpResponder>;

// Common answer of the pages whose component is missing; the code in the body repeats the HTTP
// status.
HttpResponse unavailable()
{
    return HttpResponse::json(503, R"({"error":"Service unavailable","code":503})");
}

// The pages are put together as strings, so a bool has to become the JSON word; std::to_string
// would give 1 or 0.
const char* flag(bool value)
{
    return value ? "true" : "false";
}
} // namespace

void PortaldModuleFacade::startAdminServer()
{
    try
    {
        m_adminServer = kelto::uds_http::makeUdsHttpServer();
        const kelto::uds_http::RouteOptions liveness {kelto::uds_http::RouteClass::Liveness};
        // Captures nothing and looks at no component, so it answers 200 whenever the server itself
        // can answer.
        m_adminServer->addRoute(kelto::uds_http::Method::GET, "/",
                                [](Request, Responder responder)
                                { responder->send(HttpResponse::json(200, R"({"status":"ok","module":"portald_module"})")); },
                                liveness);
        // The handler gets its own weak copy, made here. It follows this one manager, while
        // /status and /tls look at the facade's members anew for each request.
        const std::weak_ptr<kelto::metrics::Manager> weakMetrics = m_metrics;
        m_adminServer->addRoute(kelto::uds_http::Method::GET, "/metrics",
                                [weakMetrics](Request, Responder responder)
                                {
                                    // The locked pointer keeps the manager alive until the dump is
                                    // finished, even if its owner lets go meanwhile.
                                    const auto manager = weakMetrics.lock();
                                    if (!manager)
                                    {
                                        responder->send(unavailable());
                                        return;
                                    }
                                    responder->send(
                                        HttpResponse::json(200, kelto::metrics::dumpJson(*manager, {"portald", "", false})));
                                },
                                liveness);
        m_adminServer->addRoute(kelto::uds_http::Method::GET, "/status",
                                [this](Request, Responder responder)
                                {
                                    // The keystore is the one required part of this page; password
                                    // and tokens below are optional.
                                    const auto keystore = m_keystore.lock();
                                    if (!keystore)
                                    {
                                        responder->send(unavailable());
                                        return;
                                    }
                                    const auto password = m_passwordSource.lock();
                                    const auto tokens = m_tokenSource.lock();
                                    // Without a password source nothing can hold readiness back,
                                    // so the page says ready. With one, readiness depends on
                                    // whether it has a current key.
                                    bool ready = true;
                                    if (password)
                                    {
                                        // The key is fetched just to learn whether there is one.
                                        // It is wiped at once, and the page shows only true or
                                        // false.
                                        auto key = password->currentKey();
                                        ready = key.has_value();
                                        if (key)
                                        {
                                            key->wipe();
                                        }
                                    }
                                    // The object stays open while sections are added, each
                                    // starting with its own comma, and the last brace is added on
                                    // sending. With a password and no tokens it can read
                                    // {"ready":true,"enrollment_password":{"ready":true},"keystore":{"readable":true,"agents_loaded":3,"entries_skipped":0}}.
                                    std::string body = std::string(R"({"ready":)") + flag(ready);
                                    if (password)
                                    {
                                        body += std::string(R"(,"enrollment_password":{"ready":)") + flag(ready) + "}";
                                    }
                                    // Negative counts are shown as 0, so -1 agents reads as 0;
                                    // readable is a separate field and is not affected. The
                                    // explicit type lets max compare the literal 0 with a count of
                                    // another integer type.
                                    body += std::string(R"(,"keystore":{"readable":)") + flag(keystore->readable())
                                            + R"(,"agents_loaded":)"
                                            + std::to_string(std::max<std::int64_t>(0, keystore->agentsLoaded()))
                                            + R"(,"entries_skipped":)"
                                            + std::to_string(std::max<std::int64_t>(0, keystore->entriesSkipped())) + "}";
                                    // Without a token source the section is missing, which a
                                    // reader can tell apart from a source with 0 tokens loaded.
                                    if (tokens)
                                    {
                                        const auto state = tokens->diagnostics();
                                        body += R"(,"enrollment_tokens":{"loaded":)" + std::to_string(state.tokens)
                                                + R"(,"last_reload_ok":)" + flag(state.lastReloadOk) + "}";
                                    }
                                    responder->send(HttpResponse::json(200, body + "}"));
                                },
                                liveness);
        m_adminServer->addRoute(kelto::uds_http::Method::GET, "/tls",
                                [this](Request, Responder responder)
                                {
                                    const auto server = m_publicServer.lock();
                                    if (!server)
                                    {
                                        responder->send(unavailable());
                                        return;
                                    }
                                    const auto inventory = server->tlsInventory();
                                    // The server can exist without a listener certificate to
                                    // describe. That also gives 503, not a page without its
                                    // listener part.
                                    if (!inventory.listener)
                                    {
                                        responder->send(unavailable());
                                        return;
                                    }
                                    // The request's own time is passed in, so the seconds until
                                    // expiry are counted anew for each answer.
                                    responder->send(HttpResponse::json(
                                        200, http::renderTlsInventory(inventory, std::chrono::system_clock::now())));
                                },
                                liveness);
        kelto::uds_http::UdsHttpServerConfig config;
        config.socketPath = kAdminSocket;
        // Owner and group may read and write, others get nothing. On Linux, connecting to a Unix
        // socket needs write permission, so this decides who can query the pages.
        config.socketMode = 0660;
        config.logTag = "kelto-manager-portald:portald-module:admin";
        config.serverName = "portald admin";
        config.serverHeader = "kelto-manager-portald";
        config.ioThreads = 2;
        config.maxConnections = 64;
        config.reservedControlConnections = 16;
        m_adminServer->start(config);
        // Runs after the start but in the same try block, so an exception here also ends in the
        // handler below and drops the server that was just started.
        registerAdminTransportDiagnostics();
        Log::info(communicationLogger(),
                  "portald admin server listening on '%s' (routes: GET /, GET /metrics, GET /status, and GET /tls).",
                  {__FILE__, __LINE__, "startAdminServer"}, kAdminSocket);
    }
    catch (const std::exception& error)
    {
        // A warning is enough, since the pages only report state and the module's work does not
        // depend on them.
        Log::warning(communicationLogger(),
                     "portald admin server failed to start on '%s': %s. Continuing without it; the metrics dump stays "
                     "reachable through the stop() debug log.",
                     {__FILE__, __LINE__, "startAdminServer"}, kAdminSocket, error.what());
        // Leaves the pointer null, so no half-configured server stays behind in the facade.
        m_adminServer.reset();
    }
}

} // namespace portald
