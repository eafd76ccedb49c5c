// Stream-log writes per second to one channel: the writer's call until the
// message is queued, sustained for as long as the channel's worker keeps up
// with writing and flushing each line.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>

namespace
{
namespace fs = std::filesystem;

void BM_StreamlogWrite(benchmark::State& state)
{
    const auto root = fs::temp_directory_path() / ("bench-streamlog-" + std::to_string(getpid()));
    fs::create_directories(root);
    {
        auto scheduler = std::make_shared<scheduler::Scheduler>(2);
        auto manager = std::make_shared<streamlog::LogManager>(nullptr, scheduler);
        streamlog::RotationConfig config;
        config.basePath = root;
        config.pattern = "kelto-${name}-${DD}";
        config.bufferSize = 65536;
        config.shouldCompress = false;
        auto writer = manager->ensureAndGetWriter("bench", config, "json");

        const std::string event(static_cast<std::size_t>(state.range(0)), 'e');
        int64_t refused = 0;
        for (auto _ : state)
        {
            // A full queue refuses at once; retrying measures the sustained rate.
            while (!(*writer)(std::string(event)))
            {
                ++refused;
                std::this_thread::yield();
            }
        }
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(state.iterations() * state.range(0));
        state.counters["refused"] = static_cast<double>(refused);
        // Releasing the writer drains the queue to the file before the worker stops.
    }
    fs::remove_all(root);
}
BENCHMARK(BM_StreamlogWrite)->Arg(64)->Arg(512)->Arg(4096)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
