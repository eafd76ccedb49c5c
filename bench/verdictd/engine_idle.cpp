// The idle engine: the built program in standalone mode with the shipped content, every router worker
// started, its indexer one that answers at once, left alone for a window; and the same after a round of
// 200,000 shipped lines, once every document is out and its outputs' flush timers have gone off.
// Argument: the workers (0: the default, one per available CPU).
//
// Reported: its share of one core in percent, its wake-ups a second, and those of each kind of thread
// that woke ("wakeups_<thread>"), which is where a poll loop or a timer with nothing due shows.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "coreRounds.hpp"
#include "ingestPoster.hpp"
#include "restFigures.hpp"
#include "runningEngine.hpp"
#include "shippedContentBatch.hpp"
#include "syntheticContent.hpp"

namespace
{
constexpr auto WINDOW = std::chrono::seconds(30);
// The start's first sync and the workers' start are over by then; and, after the round, the
// outputs' last flush (the indexer's at one second here) has gone.
constexpr auto SETTLE = std::chrono::seconds(5);
constexpr std::size_t EVENTS = 200000;
using verdictd::bench::core_rounds::BATCH;
using verdictd::bench::core_rounds::BODIES;
using verdictd::bench::core_rounds::CONNECTIONS;
using verdictd::bench::core_rounds::STALL_LIMIT;
constexpr auto ROUND_WINDOW = verdictd::bench::core_rounds::WINDOW;

// False, with the reason in `state`, when the round's documents did not all come out.
bool oneRound(verdictd::bench::RunningEngine& engine, benchmark::State& state)
{
    const auto bodies = verdictd::bench::shippedContentBatches(BODIES, BATCH);
    verdictd::bench::IngestPoster poster(engine.ingest(), bodies, BATCH);
    verdictd::bench::LineCounter file(engine.eventsFile());
    const auto before = file.lines();
    std::atomic<uint64_t> out {before};
    std::atomic<bool> posted {true};
    std::thread sender([&] { posted = poster.post(EVENTS / BATCH, CONNECTIONS, ROUND_WINDOW, out); });
    verdictd::bench::awaitDocuments(
        file, before + EVENTS, &engine.indexer(), EVENTS, STALL_LIMIT, out, nullptr);
    out = UINT64_MAX / 2;
    sender.join();
    if (!posted || file.lines() < before + EVENTS || engine.indexer().documents() < EVENTS)
    {
        state.SkipWithError(("events missing: file " + std::to_string(file.lines() - before) + ", indexer "
                             + std::to_string(engine.indexer().documents()) + " of " + std::to_string(EVENTS))
                                .c_str());
        return false;
    }
    return true;
}

void BM_EngineIdle(benchmark::State& state, bool afterRound)
{
    const auto workers = state.range(0);
    verdictd::bench::RunningEngine engine(
        workers, "", verdictd::bench::contentWithSynthetic(verdictd::bench::Synthetic::CHECKS, 0));
    if (!engine.failure().empty())
    {
        state.SkipWithError(engine.failure().c_str());
        return;
    }
    if (afterRound && !oneRound(engine, state))
    {
        return;
    }
    std::this_thread::sleep_for(SETTLE);
    verdictd::bench::RestWindow rest;
    for (auto _ : state)
    {
        rest = verdictd::bench::watchAtRest(engine.pid(), WINDOW);
        state.SetIterationTime(static_cast<double>(WINDOW.count()));
    }
    state.counters["core_share_percent"] = rest.coreShare;
    state.counters["wakeups_per_s"] = rest.wakeUpsPerSecond;
    for (const auto& [kind, perSecond] : rest.wakeUpsByThread)
    {
        state.counters["wakeups_" + kind] = perSecond;
    }
}

void workerCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("workers")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_EngineIdle, started, false)->Apply(workerCounts);
BENCHMARK_CAPTURE(BM_EngineIdle, after_round, true)->Apply(workerCounts);
} // namespace

BENCHMARK_MAIN();
