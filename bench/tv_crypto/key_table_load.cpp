// The agent-communication daemon loads the whole key table at start-up and at every
// change of the key file: 100,000 agents, with and without their counter files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

namespace
{
constexpr int kAgents = 100000;

void prepare()
{
    static const bool once = []
    {
        char templ[] = "/tmp/bench_key_table_load.XXXXXX";
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
        {
            abort();
        }
        std::filesystem::create_directories("queue/rids");
        std::ofstream keys("client.keys");
        for (int i = 1; i <= kAgents; ++i)
        {
            char line[160];
            snprintf(line, sizeof line, "%03d agent-%d 10.%d.%d.%d %064x\n", i, i, i >> 16, (i >> 8) & 255, i & 255,
                     i * 2654435761U);
            keys << line;
        }
        keys.close();
        TEST_TV_SetKeysFile("client.keys");
        return true;
    }();
    (void)once;
}

void BM_ReadKeys(benchmark::State& state)
{
    prepare();
    for (auto _ : state)
    {
        agent_keystore_t keys {};
        TV_ReadKeys(&keys, KEYS_ENCRYPTION, 0);
        benchmark::DoNotOptimize(keys.count);
        state.PauseTiming();
        TV_FreeKeys(&keys);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAgents);
}
BENCHMARK(BM_ReadKeys)->Unit(benchmark::kMillisecond);

void BM_ReadKeysAndCounters(benchmark::State& state)
{
    prepare();
    for (auto _ : state)
    {
        agent_keystore_t keys {};
        TV_ReadKeys(&keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&keys);
        benchmark::DoNotOptimize(keys.count);
        state.PauseTiming();
        TV_FreeKeys(&keys);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAgents);
}
BENCHMARK(BM_ReadKeysAndCounters)->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
