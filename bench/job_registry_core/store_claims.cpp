// Claim-and-result cycles and agent-task create-and-poll pairs on a WAL file with the module's 20 ms window.
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <job_registry/sqliteTaskStore.hpp>
#include <tempDir.hpp>

namespace
{
using job_registry::storage::SqliteTaskStore;

// Times a claim-then-complete cycle and a create-then-poll cycle on a SQLite task store that lives
// in a temporary directory. Claimable rows are inserted by a second connection straight into the
// store's file, so the claim loop can top itself up while its timer is paused. Agent tasks go
// through the store itself.
std::string file(const TempDir& dir)
{
    return (dir.path() / "tasks.db").string();
}

// Pending rows in one transaction of another connection, so setting up costs no commit per row.
void addPendingRows(SqliteTaskStore& store, const std::string& path, int first, int count)
{
    // The store's own writes are flushed before another connection writes to the same file.
    store.flushWrites();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO MANAGER_TASKS (TASK_ID, TASK_TYPE, PAYLOAD, CREATE_TIME, STATUS, NEXT_ATTEMPT_AT) "
                       "VALUES (?, 'bench', '{}', ?, 'pending', ?);",
                       -1,
                       &insert,
                       nullptr);
    for (int index = first; index < first + count; ++index)
    {
        const auto id = "task-" + std::to_string(index);
        // SQLITE_TRANSIENT makes SQLite copy the text, as the id string is gone after this pass of
        // the loop.
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, index);
        // The index serves as both creation time and next attempt time, so later rows carry higher
        // times.
        sqlite3_bind_int64(insert, 3, index);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    // Finalized before the close, because sqlite3_close_v2 keeps a connection alive while it still
    // has statements.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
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
        if (!claimed)
        {
            state.PauseTiming();
            addPendingRows(store, file(dir), added, BATCH);
            // The next refill starts where this one ended, so no TASK_ID repeats.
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
        const auto agent = "agent-" + std::to_string(index % 64);
        store.createAgentTask(
            job_registry::AgentTask {"agent-task-" + std::to_string(index), agent, "upgrade", R"({"v":1})", index});
        // The poll asks for the agent whose task was created just above.
        benchmark::DoNotOptimize(store.takePendingAgentTasks(agent, 100));
        ++index;
    }
    store.flushWrites();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentCreateAndPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
