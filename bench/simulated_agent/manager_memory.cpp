// The engine's memory in the whole manager as `make run` starts it (default workers, the operator's
// configuration): one continuous stream of 3,000,000 shipped lines posted to its ingest
// socket in batches of 1,000 by the raw-socket poster on 8 connections, at most 98,304 events posted and not yet
// in the events file. Argument: the indexer, 0 one that answers every bulk at once, 1 an address where nothing
// listens (a manager started without its indexer), whose output then holds a full queue.
// Needs root and the kelto-manager user, like the manager's system tests.
//
// Reported: the engine's resident memory at rest before the stream, its peak over the stream, the peak's growth
// over rest for each event the window lets be in flight, its resident memory ten seconds after the stream, the
// mean size of a document in the events file, and, with the instant indexer, the documents that never reached it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "coreRounds.hpp"
#include "ingestPoster.hpp"
#include "instantIndexer.hpp"
#include "lineCount.hpp"
#include "processStats.hpp"
#include "runningManager.hpp"
#include "shippedContentBatch.hpp"

namespace
{
constexpr std::size_t EVENTS = 3000000;
using verdictd::bench::core_rounds::BATCH;
using verdictd::bench::core_rounds::BODIES;
using verdictd::bench::core_rounds::CONNECTIONS;
// The wider window of the engine benchmarks, a fleet's stream.
constexpr uint64_t WINDOW = verdictd::bench::core_rounds::FILE_WINDOW;
constexpr auto STALL_LIMIT = std::chrono::seconds(10);
constexpr auto AFTER = std::chrono::seconds(10);
constexpr auto LAST_BULK = std::chrono::seconds(15);

void BM_ManagerEngineMemory(benchmark::State& state)
{
    verdictd::bench::InstantIndexer indexer;
    const auto url = state.range(0) == 0 ? indexer.url() : std::string("http://127.0.0.1:9");
    simulated_agent::bench::RunningManager running([&](systemtest::ManagerHome& home)
                                                   { return simulated_agent::bench::indexerAt(home, url); });
    if (!running.ready)
    {
        state.SkipWithError(running.why.c_str());
        return;
    }
    const auto home = running.home.installed().home();
    const auto engine = simulated_agent::bench::daemonPid(home, "kelto-manager-verdictd");
    if (engine == 0)
    {
        state.SkipWithError("the manager's engine was not found");
        return;
    }
    const auto bodies = verdictd::bench::shippedContentBatches(BODIES, BATCH);
    verdictd::bench::IngestPoster poster(home / "queue/sockets/engine-ingest-http.sock", bodies, BATCH);
    verdictd::bench::LineCounter file(running.home.eventsFile());
    // Whatever the start wrote (its own events) is not the stream's.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before = file.lines();
    const auto bytesBefore = std::filesystem::file_size(running.home.eventsFile());
    const auto rest = verdictd::bench::residentMiB(engine);
    double peak = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<uint64_t> out {before};
        std::atomic<bool> posted {true};
        std::thread sender([&] { posted = poster.post(EVENTS / BATCH, CONNECTIONS, WINDOW, out); });
        auto progress = std::chrono::steady_clock::now();
        for (uint64_t seen = before; file.lines() < before + EVENTS;)
        {
            out = file.lines();
            peak = std::max(peak, verdictd::bench::peakResidentMiB(engine));
            if (out != seen)
            {
                seen = out;
                progress = std::chrono::steady_clock::now();
            }
            else if (std::chrono::steady_clock::now() - progress > STALL_LIMIT)
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out = UINT64_MAX / 2;
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(progress - start).count());
        if (!posted || file.lines() < before + EVENTS)
        {
            state.SkipWithError(("events missing: " + std::to_string(file.lines() - before) + " of "
                                 + std::to_string(EVENTS) + " in the events file"
                                 + (posted ? "" : ", a batch was refused"))
                                    .c_str());
            return;
        }
    }
    std::this_thread::sleep_for(AFTER);
    state.SetItemsProcessed(static_cast<int64_t>(EVENTS));
    state.counters["rest_MiB"] = rest;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["KiB_per_event_in_flight"] = (peak - rest) * 1024.0 / static_cast<double>(WINDOW);
    state.counters["after_10s_MiB"] = verdictd::bench::residentMiB(engine);
    state.counters["document_bytes"] =
        static_cast<double>(std::filesystem::file_size(running.home.eventsFile()) - bytesBefore) / EVENTS;
    // The last bulk leaves at the flush interval (20 s): documents still missing a little after it are lost.
    if (state.range(0) == 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + LAST_BULK;
        while (indexer.documents() < EVENTS && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        state.counters["documents_missing_at_indexer"] = static_cast<double>(EVENTS - indexer.documents());
    }
    state.counters["refused_batches"] = static_cast<double>(poster.refusals());
}

BENCHMARK(BM_ManagerEngineMemory)->ArgName("indexer")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
