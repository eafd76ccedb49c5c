// The whole manager at rest as `make run` starts it (the operator's configuration, no agent, its indexer
// one that answers at once), left alone for a window once the start's work is over.
// Needs root and the kelto-manager user, like the manager's system tests.
//
// Reported for each daemon (db, enrolld, verdictd, stationd, portald): its resident memory ("rss"), its
// proportional share of it ("pss": the shared libraries' pages divided among their users), the anonymous
// part of that (heaps, stacks, pools: what the daemon itself allocated), its threads, its share of one
// core in percent and its wake-ups a second over the window; and the sum of the five.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "instantIndexer.hpp"
#include "restFigures.hpp"
#include "runningManager.hpp"

namespace
{
constexpr auto SETTLE = std::chrono::seconds(10);
constexpr auto WINDOW = std::chrono::seconds(30);
const char* const DAEMONS[] = {
    "kelto-manager-db", "kelto-manager-enrolld", "kelto-manager-verdictd", "kelto-manager-stationd",
    "kelto-manager-portald"};

void BM_ManagerAtRest(benchmark::State& state)
{
    verdictd::bench::InstantIndexer indexer;
    simulated_agent::bench::RunningManager running([&](systemtest::ManagerHome& home)
                                                   { return simulated_agent::bench::indexerAt(home, indexer.url()); });
    if (!running.ready)
    {
        state.SkipWithError(running.why.c_str());
        return;
    }
    const auto home = running.home.installed().home();
    std::this_thread::sleep_for(SETTLE);
    for (auto _ : state)
    {
        double rss = 0;
        double pss = 0;
        for (const auto* daemon : DAEMONS)
        {
            const auto pid = simulated_agent::bench::daemonPid(home, daemon);
            if (pid == 0)
            {
                state.SkipWithError((std::string(daemon) + " does not run").c_str());
                return;
            }
            const std::string name = std::string(daemon).substr(std::string("kelto-manager-").size());
            state.counters[name + "_rss_MiB"] = verdictd::bench::rollupMiB(pid, "Rss:");
            state.counters[name + "_pss_MiB"] = verdictd::bench::rollupMiB(pid, "Pss:");
            state.counters[name + "_pss_anon_MiB"] = verdictd::bench::rollupMiB(pid, "Pss_Anon:");
            // Each thread holds its stack's touched pages and its static thread-local block.
            state.counters[name + "_threads"] = static_cast<double>(verdictd::bench::threadScheds(pid).size());
            rss += state.counters[name + "_rss_MiB"];
            pss += state.counters[name + "_pss_MiB"];
        }
        state.counters["all_rss_MiB"] = rss;
        state.counters["all_pss_MiB"] = pss;
        // One window for all five, watched side by side.
        std::vector<std::pair<std::string, verdictd::bench::RestWatch>> watches;
        for (const auto* daemon : DAEMONS)
        {
            watches.emplace_back(std::string(daemon).substr(std::string("kelto-manager-").size()),
                                 verdictd::bench::RestWatch(simulated_agent::bench::daemonPid(home, daemon)));
        }
        std::this_thread::sleep_for(WINDOW);
        for (const auto& [name, watch] : watches)
        {
            const auto rest = watch.read();
            state.counters[name + "_core_share_percent"] = rest.coreShare;
            state.counters[name + "_wakeups_per_s"] = rest.wakeUpsPerSecond;
        }
        state.SetIterationTime(static_cast<double>(WINDOW.count()));
    }
}

BENCHMARK(BM_ManagerAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
