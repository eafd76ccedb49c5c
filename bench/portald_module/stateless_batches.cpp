// Authenticated event batches through the whole HTTPS stack of the module: TLS,
// route pipeline, batch header check, decoding and the forward to a fake
// ingest on the home's socket. Each benchmark thread is one agent on its own
// keep-alive connection; batches and events per second, identity and zstd
// bodies. The module reads client.keys from the fixed configuration directory,
// so the program runs in a private mount namespace over a temporary one.
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/eventBatch.hpp>
#include <tlsClient.hpp>

#include "moduleStack.hpp"

using namespace portald;
using benchstack::agentId;
using benchstack::keyOf;

namespace
{
constexpr int kAgents = 16;

benchstack::ModuleStack* g_stack = nullptr;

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
    benchstack::ModuleStack stack;
    // Before any thread: the namespaces, then the module.
    if (!stack.enterPrivateMounts())
    {
        return 0;
    }
    stack.prepare(kAgents);
    stack.record.http_content_encoding_enabled = true;
    stack.start();
    g_stack = &stack;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stack.stop();
    return 0;
}
