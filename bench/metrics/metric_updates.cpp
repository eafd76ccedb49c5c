// Benchmark of the modules' metrics: counter adds and histogram samples on 1 to 8 threads, dumps.
#include <benchmark/benchmark.h>

#include <metrics/dumpJson.hpp>
#include <metrics/manager.hpp>

using namespace kelto::metrics;

namespace
{
Manager& registry()
{
    static Manager shared;
    return shared;
}

void counterAdd(benchmark::State& state)
{
    auto counter = registry().getOrCreateCounter("bench.counter", "", "");
    for (auto _ : state)
    {
        counter->add(1);
    }
}
BENCHMARK(counterAdd)->ThreadRange(1, 8);

void histogramObserve(benchmark::State& state)
{
    auto histogram = registry().getOrCreateHistogram("bench.histogram", "", "");
    uint64_t v = 1;
    for (auto _ : state)
    {
        histogram->observe(v);
        v = v * 2862933555777941757ULL + 3037000493ULL;
    }
}
BENCHMARK(histogramObserve)->ThreadRange(1, 8);

void dumpHundredMetrics(benchmark::State& state)
{
    Manager local;
    for (int i = 0; i < 100; ++i)
    {
        local.getOrCreateCounter("module.counter." + std::to_string(i), "a counter", "count")->add(i);
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(dumpJson(local, {"bench", "T0", false}));
    }
}
BENCHMARK(dumpHundredMetrics);
} // namespace

BENCHMARK_MAIN();
