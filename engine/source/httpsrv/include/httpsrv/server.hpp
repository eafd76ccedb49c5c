// The HTTP server of the engine's API and event sockets: routes on a Unix socket,
// fixed replies for refused requests, bounded connections and a growing worker pool.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <httpsrv/handler.hpp>
#include <httpsrv/iServer.hpp>
#include <httpsrv/method.hpp>
#include <httpsrv/requestLimits.hpp>

namespace httpsrv
{
class BoundedServer;

// HTTP/1.1 on a Unix-domain stream socket, one request per connection, up to
// 1024 connections served at once, each within its request deadline. Fixed
// text replies for unread requests, unknown routes (404), wrong methods (405
// with "Allow"), oversized bodies (413, whatever the framing), oversized heads
// (431), requests not read within their deadline (408) and handler exceptions (500).
class Server final : public IServer<Server>
{
public:
    // payloadMaxBytes 0 means unlimited; tracing logs every request and reply at trace level.
    Server(std::string name, size_t payloadMaxBytes, bool tracing, RequestLimits limits = {});
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // std::runtime_error "[Server] {} failed to add route: {}". Routes are added before start.
    void addRoute(Method method, const std::string& path, Handler handler);

    // Binds, sets mode 0660 and serves. inThread: returns once the listener runs;
    // otherwise blocks until stop. std::runtime_error on refusal or failure,
    // std::filesystem::filesystem_error from the file checks.
    void start(const std::filesystem::path& socketPath, bool inThread);

    // Called on the listener thread of a later start(..., true) when its loop ends, by stop or
    // by itself: whoever waits for the server's end is woken instead of asking isRunning in turn.
    void onListenerEnd(std::function<void()> callback);

    // Closes the listener and every open connection, joins the listener thread (and
    // so every worker), removes the socket file. A connection whose handler took its
    // request keeps its answer's write, up to the request deadline.
    void stop() noexcept;

    // False when the path is empty or the bind fails; true when the loop ended by stop.
    bool bindAndListen();

    bool isRunning() const;

private:
    // Methods allowed on a registered path that does not allow `method`, joined
    // by ", "; empty when it does; nothing when the path is not registered.
    std::optional<std::string> allowedMethods(const std::string& path, const std::string& method) const;
    void joinFinishedListener();

    std::shared_ptr<BoundedServer> m_server;
    std::thread m_listener;
    std::string m_name;
    std::filesystem::path m_socketPath;
    size_t m_payloadMaxBytes;
    bool m_tracing;
    std::chrono::milliseconds m_answerWait;
    std::map<std::string, std::set<std::string>> m_routes;
    mutable std::mutex m_routesMutex;
    // Written by the listener thread, which may outlive a start that timed out.
    std::shared_ptr<std::atomic<bool>> m_startFailed;
    std::shared_ptr<std::atomic<bool>> m_listenerDone;
    std::function<void()> m_onListenerEnd;
};
} // namespace httpsrv
