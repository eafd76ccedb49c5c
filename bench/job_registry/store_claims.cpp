// Claim-and-result cycles and agent-task create-and-poll pairs on a WAL file with the module's 20 ms window.
#include <string>

#include <benchmark/benchmark.h>

#include <job_registry/sqliteTaskStore.hpp>
#include <tempDir.hpp>

#include "pendingRows.hpp"

namespace
{
using job_registry::storage::SqliteTaskStore;

// Times two cycles against a SQLite task store in a temporary directory: claiming a task and
// recording its result, and creating an agent task and polling for it. The claim cycle refills the
// table with the clock stopped whenever a claim finds nothing, and both flush the store once
// timing has ended.
std::string file(const TempDir& dir)
{
    return (dir.path() / "tasks.db").string();
}

void BM_ClaimAndResult(benchmark::State& state)
{
    TempDir dir;
    SqliteTaskStore store(SqliteTaskStore::Options {file(dir)});
    constexpr int BATCH = 20000;
    int added = 0;
    const std::string owner = "1:1:w0";
    for (auto _ : state)
    {
        auto claimed = store.claim("bench", owner, 1'000'000'000);
        // Also true on the first pass, as the table starts empty.
        if (!claimed)
        {
            state.PauseTiming();
            addPendingRows(store, file(dir), added, BATCH);
            // Keeps ids unique across refills: task-0 to task-19999, then task-20000 to
            // task-39999.
            added += BATCH;
            state.ResumeTiming();
            claimed = store.claim("bench", owner, 1'000'000'000);
        }
        store.setResult(claimed->taskId, owner, job_registry::TaskStatus::Completed, 1, 0, std::nullopt, 1);
    }
    store.flushWrites();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClaimAndResult)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AgentCreateAndPoll(benchmark::State& state)
{
    TempDir dir;
    SqliteTaskStore store(SqliteTaskStore::Options {file(dir)});
    std::int64_t index = 0;
    for (auto _ : state)
    {
        // Tasks rotate over 64 agents: index 65 belongs to agent-1.
        const auto agent = "agent-" + std::to_string(index % 64);
        store.createAgentTask(
            job_registry::AgentTask {"agent-task-" + std::to_string(index), agent, "upgrade", R"({"v":1})", index});
        benchmark::DoNotOptimize(store.takePendingAgentTasks(agent, 100));
        ++index;
    }
    store.flushWrites();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentCreateAndPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
