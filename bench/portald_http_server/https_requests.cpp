// Keep-alive TLS requests to a trivial route over several connections, and
// TLS handshakes, against the agents' listener on loopback.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "portald/http_server/restinioHttpServer.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "tlsClient.hpp"

using namespace portald::http;
using namespace portald::testsupport;

namespace
{
// Runs the server and its TLS clients in one process, so both sides share the machine's CPU time.
// A single listener is built on first use and serves both benchmarks: it makes a root and a server
// certificate, writes them to a temporary directory, points the configuration at those files and
// starts. The benchmarks then read the address and port back from that configuration to connect.
struct Listener
{
    Listener()
        : dir("https-bench")
        , root(makeCertificate({.commonName = "root", .ca = true}))
        , leaf(makeCertificate({.commonName = "server",
                                .sans = std::vector {SubjectAltName::ip("127.0.0.1")},
                                .extendedKeyUsage = {"serverAuth"}},
                               &root))
    {
        writeFile(dir / "cert.pem", leaf.pem());
        writeFile(dir / "key.pem", leaf.keyPem());
        writeFile(dir / "root.pem", root.pem());
        config.bindAddress = "127.0.0.1";
        config.port = test::freePort();
        config.certificatePath = dir / "cert.pem";
        config.privateKeyPath = dir / "key.pem";
        config.caPath = dir / "root.pem";
        config.caCertificatePath = dir / "root.pem";
        config.caRecordPath.clear();
        config.ioThreads = 2;
        config.workerThreads = 2;
        // Every client connects from this host, so a count of handshakes per source would lump
        // them all together.
        config.maxHandshakesPerSource = 0;
        server.addRoute(Method::GET,
                        "/ping",
                        [](auto, std::shared_ptr<IHttpResponder> responder)
                        { responder->send(HttpResponse {200, "pong", {{"Content-Type", "text/plain"}}}); },
                        false,
                        ResponseMode::Buffered);
        server.start(config);
    }

    // Declaration order matters: root must exist before leaf, which it signs, and the server is
    // destroyed before the directory holding its files.
    TemporaryDirectory dir;
    Certificate root;
    Certificate leaf;
    HttpServerConfig config;
    RestinioHttpServer server;
};

Listener& listener()
{
    // Built at the first call and kept until exit; both benchmarks call this before their loops,
    // so setup is not timed.
    static Listener instance;
    return instance;
}
} // namespace

// Each iteration sends one request on every connection, then reads the answers.
static void BM_KeepAliveRequests(benchmark::State& state)
{
    auto& l = listener();
    std::vector<std::unique_ptr<test::TlsClient>> clients;
    for (int i = 0; i < state.range(0); ++i)
    {
        // Connected ahead of the loop, which leaves the handshakes out of the request rate.
        clients.push_back(std::make_unique<test::TlsClient>(l.config.bindAddress, l.config.port, std::nullopt, 0, "", false));
    }
    // Needs at least one client, as front() on an empty vector is undefined; the smallest
    // registered argument is 1.
    const std::string request = clients.front()->request("GET", "/ping");
    for (auto _ : state)
    {
        // Writing to all before reading any keeps up to 16 requests outstanding; a single merged
        // loop would send them one by one.
        for (auto& client : clients)
        {
            client->write(request);
        }
        for (auto& client : clients)
        {
            auto response = client->readResponse();
            benchmark::DoNotOptimize(response);
        }
    }
    // With 4 connections, 1000 iterations count as 4000 requests.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall-clock time is used because the server works on its own threads, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_KeepAliveRequests)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

static void BM_Handshakes(benchmark::State& state)
{
    auto& l = listener();
    for (auto _ : state)
    {
        // Created and destroyed in each iteration, so connecting and closing are timed too.
        test::TlsClient client(l.config.bindAddress, l.config.port, std::nullopt, 0, "", false);
        benchmark::DoNotOptimize(client.handshakeOk());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshakes)->UseRealTime();

BENCHMARK_MAIN();
