// IOC lookups as the enrichment makes them on the event path: one key, a
// miss, and a batch of keys, in a database of 100000 indicators.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <iockvdb/kvdbManager.hpp>

#include <testutils/memoryStore.hpp>

namespace
{
namespace fs = std::filesystem;
constexpr int KEYS = 100000;

// Writes the number as the last three parts of an address: 99999 gives 10.1.134.159. Different
// numbers below KEYS give different keys.
std::string keyOf(int i)
{
    return "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
}

// The manager belongs to main, which keeps it alive until all benchmarks have run.
void BM_GetHit(benchmark::State& state, ioc::kvdb::KVDBManager* manager)
{
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(manager->get("ioc_connections", keyOf(i)));
        // The step shares no factor with 100000, so all keys come up before one repeats, and
        // neighbours in time lie far apart in the database. The time includes making the key text.
        i = (i + 7919) % KEYS;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetMiss(benchmark::State& state, ioc::kvdb::KVDBManager* manager)
{
    for (auto _ : state)
    {
        // All stored keys begin with "10.", so this one is never found.
        benchmark::DoNotOptimize(manager->get("ioc_connections", "192.0.2.1"));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MultiGet8(benchmark::State& state, ioc::kvdb::KVDBManager* manager)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i)
    {
        keys.push_back(keyOf(i * 1000));
    }
    // The views point into keys, so they are taken after the last push_back; a vector that grows
    // moves its strings.
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(manager->multiGet("ioc_connections", views));
    }
    // Counts keys and not calls, so the rate can be compared with that of the single lookups.
    state.SetItemsProcessed(state.iterations() * 8);
}
} // namespace

// Written out instead of using BENCHMARK_MAIN, because the benchmarks need a manager that is
// filled before they run and destroyed before main ends.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const auto root = fs::temp_directory_path() / ("bench-ioc-" + std::to_string(getpid()));
    {
        // Closed before main returns: RocksDB must not close during static destruction.
        ioc::kvdb::KVDBManager manager(root, std::make_shared<testutils::MemoryStore>());
        // Creates the database that the puts below write to; all three benchmarks read it by the
        // same name.
        manager.add("ioc_connections");
        for (int i = 0; i < KEYS; ++i)
        {
            manager.put("ioc_connections",
                        keyOf(i),
                        R"([{"name":")" + keyOf(i) + R"(","type":"connection","feed":{"name":"bench"}}])");
        }
        // The pointer is stored with the benchmark and passed on at each run, so the runs have to
        // take place inside this block.
        benchmark::RegisterBenchmark("IocGetHit", BM_GetHit, &manager);
        benchmark::RegisterBenchmark("IocGetMiss", BM_GetMiss, &manager);
        benchmark::RegisterBenchmark("IocMultiGet8", BM_MultiGet8, &manager);
        benchmark::RunSpecifiedBenchmarks();
    }
    // Comes after the block, when the database is closed and its files are no longer in use.
    fs::remove_all(root);
    benchmark::Shutdown();
    return 0;
}
