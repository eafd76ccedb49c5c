// AsioUdsHttpServer, behind makeUdsHttpServer, and the bounds of its stop.
#pragma once

#include <chrono>
#include <memory>

#include <uds_http_server/iUdsHttpServer.hpp>

namespace kelto::uds_http
{

/// Bounds of the waits inside stopAccepting and stop.
struct StopWaits
{
    // Together with a drainTimeout of 2 s, the default waits of a full stop add up to at most 2 +
    // 10 + 2 + 2 = 16 s. Joining the threads comes on top.
    std::chrono::milliseconds acceptorClose {2000};
    std::chrono::milliseconds handlers {10000};
    // When this runs out, the I/O context is stopped and the sessions left in it are closed after
    // the join.
    std::chrono::milliseconds ioThreads {2000};
};

class AsioUdsHttpServer final : public IUdsHttpServer
{
public:
    AsioUdsHttpServer();
    explicit AsioUdsHttpServer(StopWaits waits);
    ~AsioUdsHttpServer() override;
    AsioUdsHttpServer(const AsioUdsHttpServer&) = delete;
    AsioUdsHttpServer& operator=(const AsioUdsHttpServer&) = delete;

    void addRoute(Method method, const std::string& path, Handler handler, RouteOptions options) override;
    void start(const UdsHttpServerConfig& config) override;
    void stopAccepting() noexcept override;
    void stop() noexcept override;
    UdsHttpServerDiagnostics diagnostics() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelto::uds_http
