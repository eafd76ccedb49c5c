// The engine's memory as a user runs it: the built program in standalone mode
// in a temporary home, every router worker started (the pool grows to its
// size after the start), the shipped lines posted to its ingest socket in
// batches of 1,000 by the raw-socket poster on 8 connections, at most 65,536
// or 98,304 events in flight, in five rounds of 200,000 waited for in the file
// output and in an indexer that answers every bulk at once. Arguments: the
// workers (0: the default, one per available CPU) and the events in flight.
//
// Reported: the resident memory at rest before the first event; the peak
// after the first round and after the fifth, and the first round's growth over
// rest for each event the window lets be in flight; the resident memory one
// and ten seconds after the last round, which is what the allocator gave back
// after the burst.
//
// And what content costs at rest: the resident memory of an engine with the
// shipped content and of one with 1,000 more decoders that no line passes
// (checks of process.name, or copies of the shipped sshd decoder with its
// parse and maps), every worker started, and the difference per decoder: once
// the content is loaded through the API into the running engine, and at rest
// after a restart has built it from the store.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "coreRounds.hpp"
#include "ingestPoster.hpp"
#include "runningEngine.hpp"
#include "shippedContentBatch.hpp"
#include "syntheticContent.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::size_t ROUNDS = 5;
constexpr std::size_t EVENTS = 200000;
using verdictd::bench::core_rounds::BATCH;
using verdictd::bench::core_rounds::BODIES;
using verdictd::bench::core_rounds::CONNECTIONS;
using verdictd::bench::core_rounds::STALL_LIMIT;
// Within what the indexer connector's queue holds, as in the other engine benchmarks; and
// the wider window of a fleet's stream at default workers.
constexpr auto WINDOW = static_cast<int64_t>(verdictd::bench::core_rounds::WINDOW);
constexpr auto WIDE_WINDOW = static_cast<int64_t>(verdictd::bench::core_rounds::FILE_WINDOW);
constexpr auto POOL_LIMIT = std::chrono::seconds(180);
// What the engine does at start (its first sync, the outputs' first flush) is over by then.
constexpr auto SETTLE = std::chrono::seconds(2);
constexpr std::size_t SYNTHETIC_DECODERS = 1000;

// The router workers the engine runs with `workers` (0: one per CPU it may run on).
long expectedWorkers(long workers)
{
    if (workers != 0)
    {
        return workers;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

long runningWorkers(pid_t pid)
{
    long count = 0;
    for (const auto& [tid, thread] : verdictd::bench::threadCpuSeconds(pid))
    {
        count += thread.first.rfind("ORProd-", 0) == 0 ? 1 : 0;
    }
    return count;
}

// Waits for the worker pool to reach its size, then for the engine to settle;
// false when the pool did not grow in time.
bool awaitRest(const verdictd::bench::RunningEngine& engine, long workers)
{
    const auto expected = expectedWorkers(workers);
    for (const auto deadline = Clock::now() + POOL_LIMIT; runningWorkers(engine.pid()) < expected;)
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(SETTLE);
    return true;
}

std::string shippedContent()
{
    return verdictd::bench::contentWithSynthetic(verdictd::bench::Synthetic::CHECKS, 0);
}

void BM_EnginePeakMemory(benchmark::State& state)
{
    const auto workers = state.range(0);
    const auto window = static_cast<uint64_t>(state.range(1));
    verdictd::bench::RunningEngine engine(workers, "", shippedContent());
    if (!engine.failure().empty())
    {
        state.SkipWithError(engine.failure().c_str());
        return;
    }
    if (!awaitRest(engine, workers))
    {
        state.SkipWithError(("the worker pool did not grow: " + std::to_string(runningWorkers(engine.pid()))).c_str());
        return;
    }
    const auto pid = engine.pid();
    const auto restRss = verdictd::bench::residentMiB(pid);

    const auto bodies = verdictd::bench::shippedContentBatches(BODIES, BATCH);
    verdictd::bench::IngestPoster poster(engine.ingest(), bodies, BATCH);
    verdictd::bench::LineCounter file(engine.eventsFile());
    const auto& indexer = engine.indexer();

    uint64_t expected = 0;
    double firstRoundPeak = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (std::size_t round = 0; round < ROUNDS; ++round)
        {
            std::atomic<uint64_t> out {std::min(file.lines(), indexer.documents())};
            std::atomic<bool> posted {true};
            std::thread sender([&] { posted = poster.post(EVENTS / BATCH, CONNECTIONS, window, out); });
            expected += EVENTS;
            verdictd::bench::awaitDocuments(file, expected, &indexer, expected, STALL_LIMIT, out, nullptr);
            out = UINT64_MAX / 2;
            sender.join();
            if (!posted || file.lines() < expected || indexer.documents() < expected)
            {
                state.SkipWithError(("events missing: file " + std::to_string(file.lines()) + ", indexer "
                                     + std::to_string(indexer.documents()) + " of " + std::to_string(expected))
                                        .c_str());
                return;
            }
            if (round == 0)
            {
                firstRoundPeak = verdictd::bench::peakResidentMiB(pid);
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    state.counters["rest_rss_MiB"] = restRss;
    state.counters["first_round_peak_MiB"] = firstRoundPeak;
    state.counters["KiB_per_event_in_flight"] = (firstRoundPeak - restRss) * 1024.0 / static_cast<double>(window);
    state.counters["peak_rss_MiB"] = verdictd::bench::peakResidentMiB(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_1s_after_MiB"] = verdictd::bench::residentMiB(pid);
    std::this_thread::sleep_for(std::chrono::seconds(9));
    state.counters["rss_10s_after_MiB"] = verdictd::bench::residentMiB(pid);
}

// The resident memory of an engine with `decoders` synthetic decoders: once its content is loaded
// through the API, and at rest after a restart has built it from the store; -1 at rest on a failure.
struct Resident
{
    double loaded {0};
    double rest {-1};
};

Resident residentWith(long workers, verdictd::bench::Synthetic kind, std::size_t decoders, std::string& failure)
{
    verdictd::bench::RunningEngine engine(workers, "", verdictd::bench::contentWithSynthetic(kind, decoders));
    if (!engine.failure().empty())
    {
        failure = engine.failure();
        return {};
    }
    if (!awaitRest(engine, workers))
    {
        failure = "the worker pool did not grow: " + std::to_string(runningWorkers(engine.pid()));
        return {};
    }
    return {engine.loadedMiB(), verdictd::bench::residentMiB(engine.pid())};
}

void BM_ContentAtRest(benchmark::State& state, verdictd::bench::Synthetic kind)
{
    const auto workers = state.range(0);
    Resident shipped;
    Resident grown;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        std::string failure;
        shipped = residentWith(workers, kind, 0, failure);
        if (shipped.rest >= 0)
        {
            grown = residentWith(workers, kind, SYNTHETIC_DECODERS, failure);
        }
        if (grown.rest < 0)
        {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const auto perDecoder = [](double shippedMiB, double grownMiB)
    { return (grownMiB - shippedMiB) * 1024.0 / static_cast<double>(SYNTHETIC_DECODERS); };
    state.counters["shipped_rss_MiB"] = shipped.rest;
    state.counters["grown_rss_MiB"] = grown.rest;
    state.counters["KiB_per_decoder"] = perDecoder(shipped.rest, grown.rest);
    state.counters["KiB_per_decoder_as_loaded"] = perDecoder(shipped.loaded, grown.loaded);
}

// The default workers and one.
void workerCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("workers")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EnginePeakMemory)
    ->ArgNames({"workers", "window"})
    ->Args({0, WINDOW})
    ->Args({1, WINDOW})
    ->Args({0, WIDE_WINDOW})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ContentAtRest, checks, verdictd::bench::Synthetic::CHECKS)->Apply(workerCounts);
BENCHMARK_CAPTURE(BM_ContentAtRest, sshd_copies, verdictd::bench::Synthetic::SSHD_COPIES)->Apply(workerCounts);
} // namespace

BENCHMARK_MAIN();
