// Events per second from N simulated agents (TLS, one kept-alive connection each, zstd batches of 100 sshd lines,
// sent again on a 503 as agents do) through the agent listener and the engine to the events file, on the whole manager as `make run` starts it.
// Needs root and the kelto-manager user, like the manager's system tests.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "lineCount.hpp"
#include "runningManager.hpp"

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/eventBatch.hpp>

namespace
{
// Lines in one batch. The expected line count and the reported rate both multiply by it, so it
// must equal the number of events sshdLines returns.
constexpr std::size_t BATCH = 100;

using simulated_agent::bench::RunningManager;

// The manager starts on the first call and is shared by all agent counts until the process ends.
// Callers must look at ready before using it.
RunningManager& manager()
{
    static RunningManager running;
    return running;
}

std::vector<simulated_agent::Event> sshdLines(std::size_t agent)
{
    std::vector<simulated_agent::Event> events;
    for (std::size_t i = 0; i < BATCH; ++i)
    {
        events.push_back({'1', "/var/log/auth.log",
                          "Dec 19 10:00:02 host" + std::to_string(agent) + " sshd[" + std::to_string(1000 + i)
                              + "]: Accepted password for user" + std::to_string(i) + " from 192.0.2.7 port "
                              + std::to_string(40000 + i) + " ssh2"});
    }
    return events;
}

void agentEvents(benchmark::State& state)
{
    auto& running = manager();
    if (!running.ready)
    {
        state.SkipWithError(running.why.c_str());
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    // The function runs more than once against the same manager, where the agents of earlier runs
    // are still enrolled. The round number keeps names apart, as in bench-0-3 and bench-1-3.
    static std::atomic<int> generation {0};
    const int round = generation++;
    std::vector<std::unique_ptr<simulated_agent::AgentClient>> agents;
    std::vector<std::string> batches;
    for (std::size_t i = 0; i < count; ++i)
    {
        auto agent = std::make_unique<simulated_agent::AgentClient>(running.home.agentOptions());
        const auto name = "bench-" + std::to_string(round) + "-" + std::to_string(i);
        // The enrollment route is rate limited: a refused enrollment waits and tries again.
        long status = 0;
        // At most 100 attempts with 200 ms between them, so an agent gives up after about 20
        // seconds of waiting plus the requests themselves.
        for (int attempt = 0; attempt < 100 && status != 200; ++attempt)
        {
            status = agent->enrollWithPassword(running.home.password(), name, "v5.0.0").status;
            if (status != 200)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        if (status != 200)
        {
            state.SkipWithError("an agent could not enroll");
            return;
        }
        // Each agent's batch is built once, before the timed loop, and the same body is sent in
        // every iteration. It needs the agent ID, which exists only after enrollment.
        batches.push_back(simulated_agent::eventBatch(agent->agentId(), name, sshdLines(i)));
        agents.push_back(std::move(agent));
    }
    // The agent listener learns new keys when it next reads client.keys.
    for (auto& agent : agents)
    {
        long status = 0;
        // Up to 300 attempts, 100 ms apart, leave about 30 seconds for the new key to be picked
        // up.
        for (int attempt = 0; attempt < 300 && status != 200; ++attempt)
        {
            status = agent->startup("v5.0.0").status;
            if (status != 200)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (status != 200)
        {
            state.SkipWithError("an enrolled agent was not admitted");
            return;
        }
    }
    verdictd::bench::LineCounter written(running.home.eventsFile());
    // The file may already hold lines from earlier runs, so the count starts from what is there
    // now.
    auto expected = written.lines();
    for (auto _ : state)
    {
        // The target grows with every iteration: 8 agents add 800 lines each time.
        expected += count * BATCH;
        std::atomic<long> refused {0};
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < count; ++i)
        {
            // The index is captured by value because the loop changes it while the thread runs.
            // The other captures may be references, since all senders are joined before those
            // variables go out of scope.
            senders.emplace_back(
                [&, i]
                {
                    // A busy manager answers 503; an agent sends the batch again.
                    long status = 503;
                    // Only a 503 is repeated, up to 1000 times with 5 ms between, which is at
                    // least 5 seconds of patience. Any other status ends the loop at once.
                    for (int attempt = 0; attempt < 1000 && status == 503; ++attempt)
                    {
                        status = agents[i]->sendEvents(batches[i]).status;
                        if (status == 503)
                        {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    }
                    if (status != 202)
                    {
                        refused = status;
                    }
                });
        }
        for (auto& sender : senders)
        {
            sender.join();
        }
        // The minute starts once all senders are done, so time spent on repeated sends does not
        // use it up. The 2 ms poll adds only a little to the measured time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (written.lines() < expected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // This is looked at before the line count, because a refused batch also leaves the file
        // short and its status tells more than the time-out would.
        if (refused.load() != 0)
        {
            const auto why = "a batch was answered " + std::to_string(refused.load());
            state.SkipWithError(why.c_str());
            return;
        }
        if (written.lines() < expected)
        {
            state.SkipWithError("the events did not reach the events file within a minute");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count * BATCH));
}
// Real time is used because the work happens in sender threads and in the manager's own processes.
BENCHMARK(agentEvents)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
} // namespace

BENCHMARK_MAIN();
