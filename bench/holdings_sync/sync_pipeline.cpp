// Sessions from enqueue to answer through the pipeline's workers, group commits
// against connectors that discard; 64 agents spread over the shards.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <metrics/manager.hpp>

#include <holdings_sync/syncPipeline.hpp>

#include "discardingConnector.hpp"
#include "pipelineSupport.hpp"

namespace
{
constexpr int kAgents = 64;
// With 64 agents, each one sends 1024 / 64 = 16 sessions per round.
constexpr int kSessionsPerRound = 1024;

// Shared by all sessions of a round: the workers count their answers in it, and the benchmark
// thread sleeps until the count reaches the target.
class CountingResponder : public kelto::uds_http::IHttpResponder
{
public:
    void send(kelto::uds_http::HttpResponse) override
    {
        // The atomic increment gives each call a different number, so exactly one of them meets
        // the target and wakes the waiter.
        if (++answered == target)
        {
            // Without the lock, the signal could fall between the waiter's check of the count and
            // its going to sleep, and the waiter would then never wake.
            std::lock_guard lock(mutex);
            done.notify_all();
        }
    }

    void waitForAll()
    {
        std::unique_lock lock(mutex);
        // If all answers are in before the wait begins, the condition already holds and the call
        // returns at once.
        done.wait(lock, [&] { return answered.load() >= target; });
    }

    std::atomic<int> answered {0};
    // Must equal the number of sessions enqueued with this responder. With fewer, waitForAll would
    // not return.
    int target {kSessionsPerRound};
    std::mutex mutex;
    std::condition_variable done;
};

void enqueueToAnswer(benchmark::State& state)
{
    const auto workers = static_cast<size_t>(state.range(0));
    std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> connectors;
    for (size_t i = 0; i < workers; ++i)
    {
        connectors.push_back(std::make_shared<synctest::DiscardingConnector>());
    }
    // The benchmark argument reaches the pipeline through the number of connectors; the
    // configuration keeps its defaults.
    invsync::sync::SyncPipeline pipeline({},
                                         std::move(connectors),
                                         "cluster-a",
                                         std::make_shared<invsync::vd::AgentInFlightRegistry>(),
                                         std::make_shared<kelto::metrics::Manager>());
    std::vector<invsync::sync::SyncPipeline::Item> templates;
    for (int agent = 0; agent < kAgents; ++agent)
    {
        char id[12]; // room for any int
        std::snprintf(id, sizeof(id), "%03d", agent + 1);
        auto plan = synctest::bulkPlan(id, "pkg");
        // Replaces the plan's own values with ten, which then get the ids pkg-0 to pkg-9.
        plan.values = std::vector<synctest::Value>(10, synctest::Value {});
        for (size_t i = 0; i < plan.values.size(); ++i)
        {
            plan.values[i].id = "pkg-" + std::to_string(i);
        }
        // The responder is left null here, because each round puts its own into the copies.
        templates.push_back(synctest::sessionItem(plan, nullptr));
    }

    for (auto _ : state)
    {
        // Copying 1024 sessions is preparation, so the clock stands still until the items are
        // ready.
        state.PauseTiming();
        auto responder = std::make_shared<CountingResponder>();
        std::vector<invsync::sync::SyncPipeline::Item> items;
        items.reserve(kSessionsPerRound);
        for (int i = 0; i < kSessionsPerRound; ++i)
        {
            // Copied, as the template is needed again. The agents take turns: items 0 and 64 both
            // belong to agent 001.
            items.push_back(templates[static_cast<size_t>(i % kAgents)]);
            items.back().responder = responder;
        }
        state.ResumeTiming();
        for (auto& item : items)
        {
            pipeline.enqueue(std::move(item));
        }
        // Ends the round only when each session is answered, so no work runs on into the next one.
        responder->waitForAll();
    }
    state.SetItemsProcessed(state.iterations() * kSessionsPerRound);
}
// Wall time is used because the work is done by the pipeline's threads while this one waits.
BENCHMARK(enqueueToAnswer)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
