// The engine as a user runs it: the built program in standalone mode in a
// temporary home, the shipped default content loaded through its API socket,
// syslog and sshd lines posted in batches to its ingest socket over a few
// connections of the raw-socket poster, and timed until every document is in the file output and in an
// indexer that answers every bulk at once. Arguments: the worker threads
// (0: the default, one per available CPU) and a number of synthetic decoders
// that match none of the lines, children of the syslog decoder listed before
// the sshd one: checks of process.name (alone, as a prefix with starts_with,
// or joined by AND with a check of process.pid), or parses of message that
// begin with a literal no line has or with a capture. They show what an event
// costs as content grows, and what building the policy costs: the time the
// content takes to load is reported too.
//
// Reported: events per second of wall time, events per second per core the
// engine process used (its user and system time from /proc), the cores it
// used and its peak resident memory; the rate until every document was in
// the file alone, as the indexer connector sends its last partial bulk only
// after its flush interval; the seconds the content took to load (import
// and route) with the resident memory right after; and the seconds the engine
// then took to start again with that content in its store.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ingestPoster.hpp"
#include "runningEngine.hpp"
#include "shippedContentBatch.hpp"
#include "syntheticContent.hpp"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t EVENTS = 200000;
constexpr std::size_t BATCH = 1000;
constexpr int CONNECTIONS = 8;
// Events posted and not yet in both outputs: within the indexer connector's
// queue, so that a run the engine refuses nothing of loses nothing there either.
constexpr uint64_t WINDOW = 65536;
constexpr auto STALL_LIMIT = std::chrono::seconds(5);

using verdictd::bench::contentWithSynthetic;
using verdictd::bench::Synthetic;

std::vector<std::string> batches()
{
    std::vector<std::string> bodies;
    for (std::size_t from = 0; from < EVENTS; from += BATCH)
    {
        bodies.push_back(verdictd::bench::shippedContentBatch(from, BATCH));
    }
    return bodies;
}

void BM_EngineEventsToOutputs(benchmark::State& state, Synthetic kind)
{
    const auto workers = state.range(0);
    const auto synthetic = static_cast<std::size_t>(state.range(1));
    verdictd::bench::RunningEngine engine(workers, "", contentWithSynthetic(kind, synthetic));
    if (!engine.failure().empty())
    {
        state.SkipWithError(engine.failure().c_str());
        return;
    }
    const auto& indexer = engine.indexer();
    const auto loadedRss = verdictd::bench::residentMiB(engine.pid());

    const auto bodies = batches();
    verdictd::bench::IngestPoster poster(engine.ingest(), bodies, BATCH);
    verdictd::bench::LineCounter file(engine.eventsFile());
    uint64_t expected = 0;
    double cpu = 0;
    double wall = 0;
    double fileWall = 0;
    for (auto _ : state)
    {
        const auto cpuBefore = verdictd::bench::cpuSeconds(engine.pid());
        const auto start = Clock::now();
        std::atomic<uint64_t> delivered {expected};
        std::atomic<bool> posted {true};
        std::thread sender([&] { posted = poster.post(bodies.size(), CONNECTIONS, WINDOW, delivered); });
        expected += EVENTS;
        std::optional<Clock::time_point> fileDone;
        const auto progress =
            verdictd::bench::awaitDocuments(file, expected, &indexer, expected, STALL_LIMIT, delivered, &fileDone);
        delivered = UINT64_MAX / 2;
        sender.join();
        const auto elapsed = std::chrono::duration<double>(progress - start).count();
        cpu += verdictd::bench::cpuSeconds(engine.pid()) - cpuBefore;
        wall += elapsed;
        fileWall += std::chrono::duration<double>(fileDone.value_or(progress) - start).count();
        state.SetIterationTime(elapsed);
        if (!posted || file.lines() < expected || indexer.documents() < expected)
        {
            state.SkipWithError(("events missing: file " + std::to_string(file.lines()) + ", indexer "
                                 + std::to_string(indexer.documents()) + " of " + std::to_string(expected)
                                 + (posted ? "" : ", a batch was refused"))
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * EVENTS));
    state.counters["events_per_core_s"] = cpu > 0 ? static_cast<double>(expected) / cpu : 0;
    state.counters["to_file_events_per_s"] = fileWall > 0 ? static_cast<double>(expected) / fileWall : 0;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["peak_rss_MiB"] = verdictd::bench::peakResidentMiB(engine.pid());
    state.counters["content_load_s"] = engine.loadSeconds();
    state.counters["start_s"] = engine.startSeconds();
    state.counters["loaded_rss_MiB"] = loadedRss;
}
void timed(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"workers", "synthetic"})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The content-size axis, at the default workers.
void grown(benchmark::internal::Benchmark* benchmark)
{
    timed(benchmark);
    benchmark->Args({0, 20})->Args({0, 200})->Args({0, 1000});
}

BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, shipped, Synthetic::CHECKS)
    ->Apply(timed)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({0, 0});
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, checks, Synthetic::CHECKS)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, parses, Synthetic::PARSES)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, prefixes, Synthetic::PREFIXES)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, ands, Synthetic::ANDS)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, capture_parses, Synthetic::CAPTURE_PARSES)->Apply(grown);
} // namespace

BENCHMARK_MAIN();
