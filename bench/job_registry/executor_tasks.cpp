// Manager tasks per second through the executor, with a handler that answers ok at once.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include <job_registry/executor.hpp>
#include <job_registry/sqliteTaskStore.hpp>
#include <tempDir.hpp>

#include "pendingRows.hpp"

namespace
{
using namespace job_registry;

// Does nothing but count, so the time measured is that of the store and the executor.
class CountingHandler : public IHandler
{
public:
    HandlerResult run(const ClaimedTask&, const StopToken&) override
    {
        ++done;
        return {};
    }
    // Atomic, because several workers can finish a task at once while the benchmark thread reads
    // the count.
    std::atomic<std::int64_t> done {0};
};

void BM_ExecutorTasks(benchmark::State& state)
{
    constexpr int BATCH = 500;
    // Declared before the store, so the database is closed before the directory object is
    // destroyed.
    TempDir dir;
    const auto path = (dir.path() / "tasks.db").string();
    storage::SqliteTaskStore store(storage::SqliteTaskStore::Options {path});
    auto handler = std::make_shared<CountingHandler>();
    registry::TaskTypeDescriptor descriptor;
    descriptor.name = "bench";
    // The limit for the type and the number of workers below get the same value, so that neither
    // holds the other back.
    descriptor.concurrency = static_cast<std::int32_t>(state.range(0));
    descriptor.watchdogBudget = 60;
    descriptor.handler = handler;
    const registry::TaskRegistry registry({8, 48, 30, 900, 5}, {descriptor});
    execution::Executor::Options options;
    options.workers = static_cast<std::int32_t>(state.range(0));
    // Declared after the store and the registry, so that it is destroyed before them.
    execution::Executor executor(store, registry, options, nullptr);
    executor.start();
    // The total over all rounds. It is not set back, because the handler's count is not either:
    // the second round waits for 1000.
    int added = 0;
    for (auto _ : state)
    {
        // Inserting the rows is preparation and is not timed.
        state.PauseTiming();
        addPendingRows(store, path, added, BATCH);
        added += BATCH;
        state.ResumeTiming();
        // Sent once the rows are in the store. The name must be that of the descriptor.
        executor.notify("bench");
        // Polling can add a little over 200 microseconds to a round, which is about 0.4 per task
        // over 500 tasks.
        while (handler->done.load() < added)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    executor.stop();
    state.SetItemsProcessed(state.iterations() * BATCH);
}
// Wall time, since the workers do the work while this thread sleeps.
BENCHMARK(BM_ExecutorTasks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
