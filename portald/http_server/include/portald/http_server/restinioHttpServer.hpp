// RestinioHttpServer of restinioHttpServer.cpp, behind IHttpServer.
#pragma once
// The HTTPS server made by makeHttpServer.

#include <memory>

#include "portald/http_server/iHttpServer.hpp"

namespace portald::http
{

// The agents' HTTPS listener: TLS 1.3, a handshake guard per peer address,
// routes under the global prefix, an in-flight byte budget and handlers on a
// worker pool. The HTTP library stays behind Impl.
class RestinioHttpServer final : public IHttpServer
{
public:
    RestinioHttpServer();
    ~RestinioHttpServer() override;
    RestinioHttpServer(const RestinioHttpServer&) = delete;
    RestinioHttpServer& operator=(const RestinioHttpServer&) = delete;

    void addRoute(Method method,
                  const std::string& path,
                  RouteHandler handler,
                  bool admitted,
                  ResponseMode mode,
                  RouteIntake intake = {}) override;
    std::optional<InFlightBudget::Reservation> tryReserveInFlightBytes(uint64_t bytes) override;
    HttpServerDiagnostics diagnostics() const override;
    TlsCertificateSnapshot certificateStatus() const override;
    CaCertificateSnapshot caCertificateSnapshot() const override;
    std::optional<int64_t> caDescriptor() const override;
    int32_t caLeafSignerPem(char* buffer, std::size_t capacity) const override;
    TlsInventory tlsInventory() const override;
    void start(const HttpServerConfig& config) override;
    void stopAccepting() override;
    void stop() override;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::http
