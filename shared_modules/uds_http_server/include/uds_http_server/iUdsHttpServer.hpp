// The Unix-socket HTTP server as its users see it: the database daemon, the job
// registry, the inventory sync and portald's module.
#pragma once

#include <memory>
#include <string>

#include <uds_http_server/httpTypes.hpp>
#include <uds_http_server/udsHttpServerConfig.hpp>

namespace kelto::uds_http
{

/// One request and one response per connection. Handlers run on the server's I/O threads.
class IUdsHttpServer
{
public:
    /// Stops the server. Not on one of its own I/O threads: they would outlive it.
    virtual ~IUdsHttpServer() = default;

    /// Only before start; throws std::logic_error afterwards (also after stop).
    virtual void addRoute(Method method, const std::string& path, Handler handler, RouteOptions options) = 0;

    /// Throws std::logic_error when already started, and the bind error (the server stays
    /// new, so start may be called again).
    virtual void start(const UdsHttpServerConfig& config) = 0;

    /// Closes the listener; requests not yet handed to a handler are answered 503.
    virtual void stopAccepting() noexcept = 0;

    /// Stops accepting, waits drainTimeout for open requests, closes the rest and joins
    /// the I/O threads (that join waits for a handler that never returns). Called from a
    /// handler it waits for nothing and joins nothing: the next stop from another thread,
    /// or the destructor, joins the threads.
    virtual void stop() noexcept = 0;

    /// Any time, from any thread.
    virtual UdsHttpServerDiagnostics diagnostics() const = 0;
};

std::unique_ptr<IUdsHttpServer> makeUdsHttpServer();

} // namespace kelto::uds_http
