// Authenticated event batches through the whole HTTPS stack of the module: TLS,
// route pipeline, batch header check, decoding and the forward to a fake
// ingest on the home's socket. Each benchmark thread is one agent on its own
// keep-alive connection; batches and events per second, identity and zstd
// bodies. The module reads client.keys from the fixed configuration directory,
// so the program runs in a private mount namespace over a temporary one.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <portald/testsupport/agentToken.hpp>
#include <cert_factory/certificateFactory.hpp>
#include <portald/testsupport/eventBatch.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/testsupport/userNamespace.hpp>
#include <testkit/privateMounts.hpp>
#include <tlsClient.hpp>

#include "portaldModuleFacade.hpp"

using namespace portald;

namespace
{
constexpr int kAgents = 16;
constexpr std::int64_t kYear = 365 * 86400;

std::string agentId(int index)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%03d", index + 1);
    return text;
}

std::string keyOf(int index)
{
    return std::string(32, static_cast<char>('A' + index));
}

void copyText(char* target, std::size_t size, const std::string& text)
{
    std::snprintf(target, size, "%s", text.c_str());
}

// The module with its TLS files and agents' keys, and the ingest it forwards to.
struct Stack
{
    testsupport::TemporaryDirectory config {"kelto-bench-batches-etc"};
    testsupport::TemporaryDirectory home {"kelto-bench-batches-home"};
    portald_module_config_t record {};
    std::unique_ptr<testsupport::FakeUdsPeer> ingest;
    std::unique_ptr<PortaldModuleFacade> facade;

    // Runs with this process in the private mount namespace already.
    void start()
    {
        const auto root = testsupport::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear});
        const auto server = testsupport::makeCertificate({.commonName = "manager",
                                                          .notAfterOffset = kYear,
                                                          .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1")},
                                                          .extendedKeyUsage = {"serverAuth"}},
                                                         &root);
        testsupport::writeFile(config / "cert.pem", server.pem());
        testsupport::writeFile(config / "key.pem", server.keyPem());
        testsupport::writeFile(config / "root.pem", root.pem());
        std::string keys;
        for (int i = 0; i < kAgents; ++i)
        {
            keys += agentId(i) + " agent-" + agentId(i) + " any " + testsupport::hexKey(keyOf(i)) + "\n";
        }
        testsupport::writeFile(config / "client.keys", keys);
        std::filesystem::current_path(home.path());
        std::filesystem::create_directories("queue/sockets");
        ingest = std::make_unique<testsupport::FakeUdsPeer>(
            "queue/sockets/engine-ingest-http.sock", kelto::uds_http::Method::POST, "/events/enriched",
            [](const auto&) { return testsupport::FakeUdsAnswer {200, "{}"}; }, 8);
        record.https_port = http::test::freePort();
        copyText(record.bind_addr, sizeof(record.bind_addr), "127.0.0.1");
        copyText(record.certificate, sizeof(record.certificate), config / "cert.pem");
        copyText(record.key, sizeof(record.key), config / "key.pem");
        copyText(record.ca_certificate, sizeof(record.ca_certificate), config / "root.pem");
        copyText(record.ca, sizeof(record.ca), config / "root.pem");
        record.http_content_encoding_enabled = true;
        facade = std::make_unique<PortaldModuleFacade>();
        facade->start([](int, const char*, const char*, int, const char*, const char*, va_list) {}, record);
    }
    void stop()
    {
        facade->stop();
        facade.reset();
        ingest.reset();
    }
};

Stack* g_stack = nullptr;

void statelessBatches(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    const bool zstd = state.range(1) != 0;
    const int agent = state.thread_index() % kAgents;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string batch = testsupport::eventBatch(agentId(agent), events);
    const std::string headers = "protocol-version: 1\r\nAuthorization: Bearer "
                                + testsupport::agentRequestToken(agentId(agent), keyOf(agent), now) + "\r\n"
                                + (zstd ? "Content-Encoding: zstd\r\n" : "");
    http::test::TlsClient client("127.0.0.1", static_cast<uint16_t>(g_stack->record.https_port));
    const std::string request =
        client.request("POST", "/stateless", zstd ? testsupport::zstdCompressed(batch) : batch, headers);
    if (!client.handshakeOk())
    {
        state.SkipWithError("no TLS session with the module");
        return;
    }
    for (auto _ : state)
    {
        client.write(request);
        if (client.readResponse().status != 202)
        {
            state.SkipWithError("a batch was not accepted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["batches_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(statelessBatches)
    ->ArgNames({"events", "zstd"})
    ->ArgsProduct({{1, 100}, {0, 1}})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    Stack stack;
    // Before any thread: the namespaces, then the module.
    std::string error = testsupport::becomeRootOfOwnUserNamespace();
    if (error.empty())
    {
        error = testkit::enterPrivateMounts({stack.config.path(), {}, stack.home.path() / "scratch"});
    }
    if (!error.empty())
    {
        // Like a skipped test: nothing measured, the other programs still run.
        std::fprintf(stderr, "Skipped: no private mount namespace for %s here: %s\n", KELTO_CONFIG_DIR, error.c_str());
        return 0;
    }
    stack.start();
    g_stack = &stack;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stack.stop();
    return 0;
}
