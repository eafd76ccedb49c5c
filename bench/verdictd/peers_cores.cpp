// The engine beside two syslog daemons that parse the same lines, rsyslog
// with mmnormalize and syslog-ng with its pattern database, each pinned to
// 1, 4, 8 or 12 cores (taskset), so that one run shows what the engine's
// analysis costs a core against what theirs does. The engine runs as
// bench_engine_cores runs it, with its default workers and with one, and no
// indexer to reach; the daemons read the same lines in the same mix as syslog
// over a unix stream socket, parse each into the fields the engine's decoders
// take and write them as JSON lines to a file, rsyslog with the raw line and
// the message beside them as the engine's document holds them. A round is timed until every line
// is in the output file, after a first round that is not, and a sample of a
// daemon's output must show its rules matched. rsyslog and syslog-ng are the
// ones scripts/fetch-bench-peers.sh unpacked into the folder KELTO_BENCH_PEERS
// names (scripts/run-benches.sh fetches them into the build folder); without
// them the engine runs alone.
//
// Reported, for each of three runs on a fresh daemon: events per second per
// core the daemon used and its CPU nanoseconds per event (user and system
// time from /proc), the cores it used, its peak resident memory, and events
// per second of wall time. --benchmark_enable_random_interleaving=true runs
// the repetitions of every product and core count in a random order, so that
// a change in the machine's load falls on each alike.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "coreRounds.hpp"
#include "ingestPoster.hpp"
#include "pinnedCores.hpp"
#include "runningEngine.hpp"
#include "runningPeer.hpp"
#include "shippedContentBatch.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using verdictd::bench::IngestPoster;

using namespace verdictd::bench::core_rounds;

// The output lines whose fields are checked after the first round.
constexpr std::size_t SAMPLE = 3000;

enum class Product
{
    Engine,
    EngineOneWorker,
    Rsyslog,
    SyslogNg
};

// Lines as a syslog client sends them, at user.notice.
std::string syslogBatch(std::size_t from, std::size_t count)
{
    std::string body;
    for (std::size_t i = from; i < from + count; ++i)
    {
        body += "<13>" + verdictd::bench::shippedLine(i).text + "\n";
    }
    return body;
}

// The rounds on a started daemon fed by `poster`; `unparsed` tells what the
// first round's output lacks, or nothing.
template<typename Daemon>
void measure(benchmark::State& state,
             Daemon& daemon,
             IngestPoster& poster,
             int connections,
             const std::function<std::string()>& unparsed)
{
    verdictd::bench::LineCounter file(daemon.eventsFile());
    uint64_t expected = 0;
    // Posts `events` and waits for them in the file; false when some are missing.
    auto round = [&](std::size_t events, double& elapsed)
    {
        const auto start = Clock::now();
        std::atomic<uint64_t> out {file.lines()};
        std::atomic<bool> posted {true};
        std::thread sender([&] { posted = poster.post(events / BATCH, connections, FILE_WINDOW, out); });
        expected += events;
        const auto progress =
            verdictd::bench::awaitDocuments(file, expected, nullptr, 0, STALL_LIMIT, out, nullptr);
        out = UINT64_MAX / 2;
        sender.join();
        elapsed = std::chrono::duration<double>(progress - start).count();
        if (!daemon.running())
        {
            state.SkipWithError("the daemon ended with lines still to parse");
            return false;
        }
        if (!posted || file.lines() < expected)
        {
            state.SkipWithError(("lines missing: " + std::to_string(file.lines()) + " in the file of "
                                 + std::to_string(expected) + (posted ? "" : ", a send failed"))
                                    .c_str());
            return false;
        }
        return true;
    };
    uint64_t warmedUp = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state)
    {
        // The untimed first round runs within the loop, as in bench_engine_cores.
        if (warmedUp == 0)
        {
            double coldWall = 0;
            if (!round(WARM_UP_EVENTS, coldWall))
            {
                break;
            }
            if (const auto failure = unparsed(); !failure.empty())
            {
                state.SkipWithError(failure.c_str());
                break;
            }
            warmedUp = expected;
        }
        const auto cpuBefore = verdictd::bench::cpuSeconds(daemon.pid());
        double elapsed = 0;
        if (!round(EVENTS, elapsed))
        {
            break;
        }
        cpu += verdictd::bench::cpuSeconds(daemon.pid()) - cpuBefore;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto timed = expected - warmedUp;
    state.SetItemsProcessed(static_cast<int64_t>(timed));
    state.counters["events_per_core_s"] = cpu > 0 ? static_cast<double>(timed) / cpu : 0;
    state.counters["cpu_ns_per_event"] = timed > 0 ? cpu * 1e9 / static_cast<double>(timed) : 0;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["peak_rss_MiB"] = verdictd::bench::peakResidentMiB(daemon.pid());
}

void runOnCores(benchmark::State& state, Product product, long cores)
{
    if (cores > static_cast<long>(std::thread::hardware_concurrency()))
    {
        state.SkipWithError("this machine has fewer cores");
        return;
    }
    const char* peers = std::getenv("KELTO_BENCH_PEERS");
    const bool engineRuns = product == Product::Engine || product == Product::EngineOneWorker;
    if (!engineRuns && (peers == nullptr || *peers == '\0'))
    {
        state.SkipWithError("rsyslog and syslog-ng not fetched: KELTO_BENCH_PEERS names the folder that "
                            "scripts/fetch-bench-peers.sh fills");
        return;
    }
    const auto cpus = verdictd::bench::pinned(cores);
    std::vector<std::string> bodies;
    for (std::size_t n = 0; n < BODIES; ++n)
    {
        bodies.push_back(engineRuns ? verdictd::bench::shippedContentBatch(n * BATCH, BATCH)
                                                    : syslogBatch(n * BATCH, BATCH));
    }
    if (engineRuns)
    {
        // Default workers (one per core it may run on), or one.
        verdictd::bench::RunningEngine engine(product == Product::Engine ? 0 : 1, cpus, verdictd::bench::shippedContent(), false);
        if (!engine.failure().empty())
        {
            state.SkipWithError(engine.failure().c_str());
            return;
        }
        IngestPoster poster(engine.ingest(), bodies, BATCH);
        measure(state, engine, poster, CONNECTIONS, [] { return std::string(); });
        return;
    }
    const auto peer = product == Product::Rsyslog ? verdictd::bench::Peer::Rsyslog : verdictd::bench::Peer::SyslogNg;
    verdictd::bench::RunningPeer daemon(peer, std::filesystem::absolute(peers), cpus, cores);
    if (!daemon.failure().empty())
    {
        state.SkipWithError(daemon.failure().c_str());
        return;
    }
    IngestPoster poster(daemon.ingest(), bodies, BATCH, IngestPoster::Framing::Stream);
    // A daemon reads a connection on one thread at a time: it gets one a core at the least.
    measure(state, daemon, poster, std::max(static_cast<int>(cores), CONNECTIONS),
            [&] { return daemon.unparsed(SAMPLE); });
}

// Google Benchmark 1.7 takes the statistics over repetitions from the first
// one, which an error leaves without them, and crashes: once a repetition
// failed, the later ones of its product and cores fail too.
void BM_OnCores(benchmark::State& state, Product product)
{
    static std::set<std::pair<Product, long>> failed;
    const auto cores = state.range(0);
    if (failed.count({product, cores}) != 0)
    {
        state.SkipWithError("an earlier repetition failed");
        return;
    }
    runOnCores(state, product, cores);
    if (state.error_occurred())
    {
        failed.insert({product, cores});
    }
}

void onCores(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("cores")
        ->Arg(1)
        ->Arg(4)
        ->Arg(8)
        ->Arg(12)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_OnCores, engine, Product::Engine)->Apply(onCores);
BENCHMARK_CAPTURE(BM_OnCores, engine_one_worker, Product::EngineOneWorker)->Apply(onCores);
BENCHMARK_CAPTURE(BM_OnCores, rsyslog, Product::Rsyslog)->Apply(onCores);
BENCHMARK_CAPTURE(BM_OnCores, syslog_ng, Product::SyslogNg)->Apply(onCores);
} // namespace

BENCHMARK_MAIN();
