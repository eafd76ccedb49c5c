// The engine pinned to 1, 4, 8, 12 or 15 cores (taskset), with one router worker
// or the default (one per core it may run on), over the shipped content: the
// shipped lines posted to its ingest socket by a raw-socket poster that runs
// on the other cores when there are any, and timed until every document is in
// the file output and in an indexer that answers every bulk at once.
// Arguments: the cores, the workers (0: the default), and the indexer: 0,
// nothing listens at its address, so that the indexer output refuses every
// event into its full queue, and only the file is waited for; 1, the poster
// keeps its window of events in flight to both outputs; 2, it keeps it to the
// file alone, as an agent stream would, so that the indexer output must keep
// up with the file's pace or lose documents (a run with one missing fails).
//
// Reported, for each of three runs on a fresh engine: events per second of
// wall time; events per second per core the engine process used and its CPU
// nanoseconds per event (user and system time from /proc), which hold on a
// busy machine where the wall rate does not. They are timed after a first
// round of events that is not: a fresh engine's first events also pay for its
// memory's first touch and its workers' cold caches, a cost paid once in a
// life of months (that round's rate per core is reported beside, as cold); the cores it used and those of
// its busiest thread (named in the label: a thread near one core while the
// others wait is the limit), the CPU nanoseconds an event of each kind of its
// threads (the router workers, the ingest server's, the events file's writer and
// its write-behind, the rest), its peak resident memory, and the batches the poster sent again after a 503 and its
// pauses for its window of events in flight.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "coreRounds.hpp"
#include "ingestPoster.hpp"
#include "pinnedCores.hpp"
#include "runningEngine.hpp"
#include "shippedContentBatch.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

using namespace verdictd::bench::core_rounds;

// The engine's threads by what they do, each kind's CPU an event reported apart: what grows
// with the cores shows where a core's rate goes.
constexpr const char* THREAD_KINDS[] = {"workers", "ingest", "file_writer", "write_behind", "other"};

const char* threadKind(const std::string& name)
{
    constexpr std::pair<const char*, const char*> prefixes[] = {
        {"ORProd-", "workers"}, {"Event services", "ingest"}, {"ChannelWriter-", "file_writer"}, {"ChannelBehind", "write_behind"}};
    for (const auto& [prefix, kind] : prefixes)
    {
        if (name.rfind(prefix, 0) == 0)
        {
            return kind;
        }
    }
    return "other";
}

void BM_EngineOnCores(benchmark::State& state)
{
    const auto cores = state.range(0);
    const auto workers = state.range(1);
    const bool indexerReachable = state.range(2) != 0;
    const bool pacedByFile = state.range(2) == 2;
    if (cores > static_cast<long>(std::thread::hardware_concurrency()))
    {
        state.SkipWithError("this machine has fewer cores");
        return;
    }
    const auto cpus = verdictd::bench::pinned(cores);
    verdictd::bench::RunningEngine engine(workers, cpus, verdictd::bench::shippedContent(), indexerReachable);
    if (!engine.failure().empty())
    {
        state.SkipWithError(engine.failure().c_str());
        return;
    }
    const auto bodies = verdictd::bench::shippedContentBatches(BODIES, BATCH);
    verdictd::bench::IngestPoster poster(engine.ingest(), bodies, BATCH);
    verdictd::bench::LineCounter file(engine.eventsFile());
    const auto& indexer = engine.indexer();

    uint64_t expected = 0;
    // Posts `events` and waits for them in both outputs; false when some are missing.
    auto round = [&](std::size_t events, double& elapsed)
    {
        const auto start = Clock::now();
        std::atomic<uint64_t> out {pacedByFile ? file.lines() : std::min(file.lines(), indexer.documents())};
        std::atomic<bool> posted {true};
        const auto window = indexerReachable && !pacedByFile ? WINDOW : FILE_WINDOW;
        std::thread sender([&] { posted = poster.post(events / BATCH, CONNECTIONS, window, out); });
        expected += events;
        const auto expectedIndexed = indexerReachable ? expected : 0;
        const auto progress =
            verdictd::bench::awaitDocuments(file, expected, &indexer, expectedIndexed, STALL_LIMIT, out, nullptr,
                                            pacedByFile);
        out = UINT64_MAX / 2;
        sender.join();
        elapsed = std::chrono::duration<double>(progress - start).count();
        if (!posted || file.lines() < expected || indexer.documents() < expectedIndexed)
        {
            state.SkipWithError(("events missing: file " + std::to_string(file.lines()) + ", indexer "
                                 + std::to_string(indexer.documents()) + " of " + std::to_string(expected)
                                 + (posted ? "" : ", a batch was refused"))
                                    .c_str());
            return false;
        }
        return true;
    };
    double coldCpu = 0;
    uint64_t warmedUp = 0;
    double cpu = 0;
    double wall = 0;
    double busiest = 0;
    std::string busiestName;
    std::map<std::string, double> byKind;
    for (auto _ : state)
    {
        // The untimed first round runs within the loop: a repetition that fails in it counts the
        // same iterations as one that does not, which the statistics over repetitions require.
        if (warmedUp == 0)
        {
            const auto coldCpuBefore = verdictd::bench::cpuSeconds(engine.pid());
            double coldWall = 0;
            if (!round(WARM_UP_EVENTS, coldWall))
            {
                break;
            }
            coldCpu = verdictd::bench::cpuSeconds(engine.pid()) - coldCpuBefore;
            warmedUp = expected;
        }
        const auto cpuBefore = verdictd::bench::cpuSeconds(engine.pid());
        const auto threadsBefore = verdictd::bench::threadCpuSeconds(engine.pid());
        double elapsed = 0;
        if (!round(EVENTS, elapsed))
        {
            break;
        }
        cpu += verdictd::bench::cpuSeconds(engine.pid()) - cpuBefore;
        wall += elapsed;
        for (const auto& [tid, thread] : verdictd::bench::threadCpuSeconds(engine.pid()))
        {
            const auto before = threadsBefore.find(tid);
            const auto used = thread.second - (before == threadsBefore.end() ? 0 : before->second.second);
            byKind[threadKind(thread.first)] += used;
            if (used > busiest)
            {
                busiest = used;
                busiestName = thread.first;
            }
        }
        state.SetIterationTime(elapsed);
    }
    const auto timed = expected - warmedUp;
    state.SetItemsProcessed(static_cast<int64_t>(timed));
    state.counters["events_per_core_s"] = cpu > 0 ? static_cast<double>(timed) / cpu : 0;
    state.counters["cold_events_per_core_s"] = coldCpu > 0 ? static_cast<double>(warmedUp) / coldCpu : 0;
    state.counters["cpu_ns_per_event"] = timed > 0 ? cpu * 1e9 / static_cast<double>(timed) : 0;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["busiest_thread_cores"] = wall > 0 ? busiest / wall : 0;
    for (const auto* kind : THREAD_KINDS)
    {
        state.counters[std::string("ns_") + kind] = timed > 0 ? byKind[kind] * 1e9 / static_cast<double>(timed) : 0;
    }
    state.SetLabel("busiest " + busiestName);
    state.counters["refused_batches"] = static_cast<double>(poster.refusals());
    state.counters["window_waits"] = static_cast<double>(poster.windowWaits());
    state.counters["peak_rss_MiB"] = verdictd::bench::peakResidentMiB(engine.pid());
}

BENCHMARK(BM_EngineOnCores)
    ->ArgNames({"cores", "workers", "indexer"})
    ->ArgsProduct({{1, 4, 8, 15}, {0, 1}, {1}})
    ->Args({1, 1, 0})
    ->Args({4, 0, 0})
    ->Args({8, 0, 0})
    ->Args({12, 0, 0})
    ->Args({15, 0, 0})
    ->Args({15, 0, 2})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
