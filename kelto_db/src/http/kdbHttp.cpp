// The HTTP API on kdb-http.sock: its start and stop, the route table and the
// common frame that lends each request the global database.
#include <exception>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <string_view>

#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_protocol.h>
#include <uds_http_server/iUdsHttpServer.hpp>
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

#include "endpointGetV1AgentsAll.hpp"
#include "endpointGetV1AgentsParamGroups.hpp"
#include "endpointGetV1AgentsSync.hpp"
#include "endpointGetV1Status.hpp"
#include "endpointPostV1AgentsSummary.hpp"
#include "endpointPostV1AgentsSync.hpp"

using namespace kelto::uds_http;

namespace
{
// The running server, or null before a start has succeeded and after a stop.
std::unique_ptr<IUdsHttpServer> g_server;
// Guards the pointer alone; starting and stopping a server happen outside the lock.
std::mutex g_server_mutex;

using Connection = SQLite3Wrapper::Connection;
using Statement = SQLite3Wrapper::Statement;

// The throttle decides only whether a log line is written now, with the number of rejections it
// stands for; the caller sends its 400 either way.
void rejectBadRequest(const std::string& path)
{
    static portald::common::LogThrottle throttle;
    if (const auto report = throttle.record(); report.report)
    {
        Log::warning(kdb::http::logger(), "Rejected %llu request(s) to %s with 400 %s: malformed request body.",
                     KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences), path.c_str(),
                     report.windowText().c_str());
    }
}

// Whether a route's success answer waits for its changes to be committed.
enum class Writes
{
    No,
    Durably
};

// Endpoint needs a static call(connection, request) that returns the response. The frame around it
// borrows the database, maps exceptions to status codes, commits if asked to, and gives the
// database back.
template<typename Endpoint>
void registerRoute(IUdsHttpServer& server, Method method, const std::string& path, RouteClass routeClass,
                   Writes writes = Writes::No)
{
    // path and writes are captured by value because the handler runs long after this function has
    // returned.
    server.addRoute(
        method, path,
        [path, writes](std::shared_ptr<const HttpRequest> request, std::shared_ptr<IHttpResponder> responder) {
            if (!request)
            {
                responder->send(kdb::http::plainText(400, "Empty request"));
                return;
            }
            kdb_t* kdb = nullptr;
            // A null handle means nothing was lent, so that branch answers and leaves without
            // kdb_global_post. Past it, the normal way out runs through the post at the end.
            sqlite3* db = kdb_global_pre(&kdb);
            if (!db)
            {
                responder->send(kdb::http::plainText(500, "Database connection failed"));
                return;
            }
            HttpResponse response;
            {
                // The block ends the life of this wrapper, which is built on the borrowed handle,
                // before the handle is given back.
                const Connection connection(db);
                // Lets SQLite wait up to 5000 ms for a lock held by another connection instead of
                // failing at once. The setting belongs to the handle, not to this request, hence
                // the reset at the end of the block.
                sqlite3_busy_timeout(db, 5000);
                try
                {
                    response = Endpoint::call(connection, *request);
                }
                catch (const kdb::http::MalformedBody&)
                {
                    // MalformedBody is the client's error: it gets a throttled warning and a 400,
                    // while the std::exception branch logs an error and hides the cause from the
                    // client behind a plain 500.
                    rejectBadRequest(path);
                    response = kdb::http::plainText(400, "Malformed request body");
                }
                catch (const std::exception& e)
                {
                    // The wrapper carries SQLite's message alone.
                    if (std::string_view(e.what()) == sqlite3_errstr(SQLITE_FULL))
                    {
                        // A full disk is told apart by its message text, as the exception offers
                        // no result code to compare.
                        kdb_disk_refused();
                    }
                    Log::error(kdb::http::logger(), "HTTP endpoint handler failed: %s", KELTO_LOG_SITE, e.what());
                    response = kdb::http::plainText(500, "Internal server error");
                }
                std::string cause;
                // The commit runs only after a 200 from a durable route, because && stops at the
                // first false test. If it fails, the endpoint's success answer is replaced, so a
                // client that reads 200 knows its changes were committed.
                if (writes == Writes::Durably && response.status == 200 && kdb_commit_or_undo(kdb, &cause) < 0)
                {
                    Log::error(kdb::http::logger(), "HTTP endpoint handler failed: %s", KELTO_LOG_SITE, cause.c_str());
                    response = kdb::http::plainText(500, "Internal server error");
                }
                // The text protocol's retries on this handle must not wait under its lock.
                sqlite3_busy_timeout(db, 0);
            }
            // Sent after the commit, so the status is final, and while the database is still held.
            responder->send(std::move(response));
            kdb_global_post(kdb);
        },
        RouteOptions {routeClass, 0, 0, 0});
}
} // namespace

// Builds, fills and starts the server in a local pointer and publishes it only once start() has
// returned. A failure is logged and not reported to the caller, and g_server stays as it was.
void kdb_http_start(module_log_fn_t log_callback, const char* socket_path)
{
    // Keeps a log function that is already set, so a second call does not replace it.
    if (log_callback && !Log::hasLogFunction())
    {
        Log::assignLogFunction(log_callback);
    }
    std::unique_ptr<IUdsHttpServer> server;
    try
    {
        server = makeUdsHttpServer();
        // The routes are added before start(), so the first request already finds the whole table.
        registerRoute<kdb::http::TEndpointGetV1AgentsParamGroups<Connection, Statement>>(
            *server, Method::GET, "/v1/agents/groups", RouteClass::Control);
        registerRoute<kdb::http::TEndpointGetV1AgentsAll<Connection, Statement>>(*server, Method::GET,
                                                                                  "/v1/agents/all", RouteClass::Data);
        registerRoute<kdb::http::TEndpointPostV1AgentsSummary<Connection, Statement>>(
            *server, Method::POST, "/v1/agents/summary", RouteClass::Data);
        registerRoute<kdb::http::TEndpointGetV1AgentsSync<Connection, Statement>>(*server, Method::GET,
                                                                                   "/v1/agents/sync", RouteClass::Data);
        // The one route registered here with Writes::Durably. A new route that changes data needs
        // it too, or its 200 would not wait for the commit.
        registerRoute<kdb::http::TEndpointPostV1AgentsSync<Connection, Statement>>(
            *server, Method::POST, "/v1/agents/sync", RouteClass::Data, Writes::Durably);
        kdb::http::registerStatusRoute(*server);
        UdsHttpServerConfig config;
        config.socketPath = socket_path;
        config.logTag = "kelto-manager-db";
        config.serverName = "kelto-db HTTP";
        config.serverHeader = "kelto-manager-db";
        server->start(config);
    }
    catch (const std::exception& e)
    {
        Log::error(kdb::http::logger(), "Failed to start HTTP API server: %s", KELTO_LOG_SITE, e.what());
        return;
    }
    // Declared after server, so it unlocks first: a previous server swapped out here is destroyed
    // without the mutex held.
    std::lock_guard lock(g_server_mutex);
    g_server.swap(server);
}

// May be called without a running server, or twice: the first call takes the pointer and a later
// one finds null.
void kdb_http_stop(void)
{
    std::unique_ptr<IUdsHttpServer> server;
    {
        std::lock_guard lock(g_server_mutex);
        // Taking the pointer out under the lock lets the slower stop below run without blocking
        // other users of the mutex.
        server.swap(g_server);
    }
    if (server)
    {
        // Refuses new connections first, so that none arrive while stop() winds down the rest.
        server->stopAccepting();
        server->stop();
    }
}
