// createTlsContext of tlsContext.cpp, private to the HTTPS server's start.
#pragma once
// The TLS side of a start: the listener's SSL context and what it loaded beside it.
// The server builds it at each start; the CA source and mailbox it returns feed
// the monitor jobs of certificateStatusLog.

#include <memory>

#include <openssl/ssl.h>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/http_server/httpServerConfig.hpp"
#include "portald/listener_certs/caCertificateSource.hpp"
#include "portald/listener_certs/caRecordEventMailbox.hpp"
#include "portald/listener_certs/tlsCertificateSnapshot.hpp"

namespace portald::http
{

struct SslContextDeleter
{
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// What one start builds from the TLS material of its configuration.
struct TlsMaterial
{
    SslContextPtr context;
    ca_bundle::CertificatePtr leaf;
    std::shared_ptr<CaCertificateSource> source;
    std::shared_ptr<CaRecordEventMailbox> mailbox;
    TlsCertificateSnapshot status;
};

// The listener's context (TLS 1.3 only, client verification by mode), the
// served leaf, the CA source with its mailbox and the first logged status.
TlsMaterial createTlsContext(const HttpServerConfig& config);

} // namespace portald::http
