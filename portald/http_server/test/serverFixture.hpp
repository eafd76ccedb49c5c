// The fixture of the http_server tests that start a real server on loopback.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.hpp"
#include "portald/http_server/restinioHttpServer.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "tlsClient.hpp"

namespace portald::http::test
{

// A root, a server certificate for 127.0.0.1 and client certificates, a
// configuration for loopback on a free port and a server to start.
class ServerFixture : public ::testing::Test
{
protected:
    // 365 * 86400 gives 31536000, the seconds in 365 days.
    static constexpr int64_t kYear = 365 * 86400;

    ServerFixture()
        : dir("https-server")
        , root(testsupport::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear}))
        , serverCert(testsupport::makeCertificate(
              {.commonName = "server",
               .notAfterOffset = kYear,
               .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1"),
                                    testsupport::SubjectAltName::dns("manager.example")},
               .extendedKeyUsage = {"serverAuth"}},
              &root))
        , clientAt127001(testsupport::makeCertificate(
              {.commonName = "agent",
               .notAfterOffset = kYear,
               .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1")},
               .extendedKeyUsage = {"clientAuth"}},
              &root))
    {
        testsupport::writeFile(dir / "cert.pem", serverCert.pem());
        testsupport::writeFile(dir / "key.pem", serverCert.keyPem());
        testsupport::writeFile(dir / "root.pem", root.pem());
        config.bindAddress = "127.0.0.1";
        config.port = freePort();
        config.certificatePath = dir / "cert.pem";
        config.privateKeyPath = dir / "key.pem";
        config.caPath = dir / "root.pem";
        config.caCertificatePath = dir / "root.pem";
        config.caRecordPath.clear();
        config.ioThreads = 2;
        config.workerThreads = 2;
    }

    ClientIdentity agentIdentity() const { return {clientAt127001.pem(), clientAt127001.keyPem()}; }

    std::unique_ptr<TlsClient> connect(std::optional<ClientIdentity> identity = std::nullopt,
                                       const std::string& source = {})
    {
        return std::make_unique<TlsClient>(config.bindAddress == "::" ? "127.0.0.1" : config.bindAddress,
                                           config.port, std::move(identity), 0, source);
    }

    // Declared first, so the callback is in place before the server is built and goes only after
    // the server is destroyed.
    LogCapture log;
    testsupport::TemporaryDirectory dir;
    // Must stay above the two certificates below: members are built in declaration order, and both
    // are signed with &root.
    testsupport::Certificate root;
    testsupport::Certificate serverCert;
    testsupport::Certificate clientAt127001;
    HttpServerConfig config;
    // Declared last and so destroyed first, while the certificate files in dir and the log capture
    // still exist.
    RestinioHttpServer server;
};

// Waits up to two seconds for the condition.
template<typename Condition>
bool eventually(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final 10 ms sleep
    // still counts.
    return condition();
}

// The lambda owns copies of the status, body and headers, so one route can answer any number of
// requests.
inline RouteHandler answering(int status, std::string body, HeaderList headers = {})
{
    return [status, body, headers](std::shared_ptr<const HttpRequest>, std::shared_ptr<IHttpResponder> responder)
    { responder->send(HttpResponse {status, body, headers}); };
}

} // namespace portald::http::test
