// IHttpServer and makeHttpServer, for the module facade, the routes and their tests.
#pragma once
// The HTTPS server as the module sees it: routes, start and stop, the in-flight
// budget and the TLS and connection diagnostics. RestinioHttpServer implements it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "portald/http_server/httpServerConfig.hpp"
#include "portald/http_server/httpTypes.hpp"
#include "portald/http_server/inFlightBudget.hpp"
#include "portald/listener_certs/caCertificateSnapshot.hpp"
#include "portald/listener_certs/tlsCertificateSnapshot.hpp"
#include "portald/listener_certs/tlsInventory.hpp"

namespace portald::http
{

struct HttpServerDiagnostics
{
    uint64_t budgetAvailableBytes {0};
    uint64_t budgetInflightBytes {0};
    uint64_t budgetInflightRequests {0};
    uint64_t budgetRejectedTotal {0};
    uint64_t connectionsOpen {0};
    uint64_t connectionsMax {0};
    uint64_t connectionsHandshaking {0};
    uint64_t handshakeTimeoutsTotal {0};
    uint64_t handshakeRejectedPerSourceTotal {0};
};

// The public HTTPS server of the agents.
class IHttpServer
{
public:
    virtual ~IHttpServer() = default;

    // Only while the server is not running; throws std::logic_error otherwise.
    virtual void addRoute(Method method,
                          const std::string& path,
                          RouteHandler handler,
                          bool admitted,
                          ResponseMode mode,
                          RouteIntake intake = {})
        = 0;
    // Uncounted bytes of the current budget; empty before the first start or
    // when they are not available.
    virtual std::optional<InFlightBudget::Reservation> tryReserveInFlightBytes(uint64_t bytes) = 0;

    virtual HttpServerDiagnostics diagnostics() const { return {}; }
    virtual TlsCertificateSnapshot certificateStatus() const { return {}; }
    virtual CaCertificateSnapshot caCertificateSnapshot() const { return {}; }
    virtual std::optional<int64_t> caDescriptor() const { return std::nullopt; }
    virtual int32_t caLeafSignerPem(char*, std::size_t) const { return 0; }
    virtual TlsInventory tlsInventory() const { return {}; }

    // Throws a standard exception that says what failed.
    virtual void start(const HttpServerConfig& config) = 0;
    // Both never throw.
    virtual void stopAccepting() = 0;
    virtual void stop() = 0;
};

std::unique_ptr<IHttpServer> makeHttpServer();

} // namespace portald::http
