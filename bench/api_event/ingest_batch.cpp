// Events per second through the ingest line parser, header already cached.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/protocol.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

namespace
{
// The closing newline ends the H line, so the first "E " line that batch() appends starts on a
// line of its own.
const std::string HEADER =
    R"(H {"kelto":{"agent":{"id":"001","name":"web-01","version":"v5.0.0","groups":["default","web"],)"
    R"("host":{"os":{"name":"Debian","version":"12","platform":"debian","type":"linux"},)"
    R"("architecture":"x86_64","hostname":"web-01"}},"cluster":{"name":"main","node":"node01"}}})"
    "\n";

const std::string LINE = "1:/var/log/auth.log:Dec 19 05:21:39 web-01 sshd[1234]: Accepted publickey for admin "
                         "from 192.168.1.10 port 52214 ssh2: RSA SHA256:abcdefghijklmnopqrstuvwxyz0123456789";

// Writes the header once, then the events: batch(2, true) gives the H line followed by two groups
// of three lines.
std::string batch(size_t events, bool multiLine)
{
    std::string body = HEADER;
    for (size_t i = 0; i < events; ++i)
    {
        body += "E " + LINE;
        if (multiLine)
        {
            // Continuation lines lack the "E " prefix, and the last one has no newline because the
            // append below ends the event.
            body += "\n   at frame one\n   at frame two";
        }
        body += '\n';
    }
    return body;
}

std::shared_ptr<agentcache::AgentMetadataCache> cache()
{
    // The benchmark library may call the benchmark function several times; the static keeps
    // registration and cache to one each.
    static const auto instance = []
    {
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        return std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300));
    }();
    return instance;
}

void BM_IngestBatch(benchmark::State& state)
{
    const auto events = static_cast<size_t>(state.range(0));
    const auto body = batch(events, state.range(1) != 0);
    const auto metadata = cache();
    const auto stamp = api::event::protocol::defaultReceptionStamp();
    // From here on this name hides the batch() function, so body has to be built above.
    std::vector<router::IngestEvent> batch;
    for (auto _ : state)
    {
        // Without this, events would pile up from pass to pass; clear() keeps the capacity, so
        // later passes don't time the vector's growth.
        batch.clear();
        api::event::protocol::parseBatch(body, batch, metadata, stamp);
        benchmark::DoNotOptimize(batch.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_IngestBatch)->ArgNames({"events", "multiline"})->Args({1, 0})->Args({100, 0})->Args({1000, 0})->Args({100, 1});
} // namespace

BENCHMARK_MAIN();
