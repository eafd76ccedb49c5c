// Stream-log writes per second to one channel: the writer's call until the
// message is queued, sustained for as long as the channel's worker keeps up
// with writing and flushing each line. And the writers of several threads at
// once, each with its own writer as each router worker has: a line handed over
// at a time, or gathered and handed over every 32 lines as a worker's run ends;
// and the file output's lines of 777 bytes, made in the writer's buffer, for
// seconds on end, so that the file grows by gigabytes as it does under load:
// then the channel's one worker, writing the file, sets the rate.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>
#include <streamlog/writerEvent.hpp>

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

// One channel shared by the threads of the benchmarks below, for the whole run.
struct SharedChannel
{
    SharedChannel()
    {
        fs::create_directories(root);
        config.basePath = root;
        config.pattern = "kelto-${name}-${DD}";
        config.shouldCompress = false;
    }
    ~SharedChannel()
    {
        manager.reset();
        fs::remove_all(root);
    }

    fs::path root = fs::temp_directory_path() / ("bench-streamlog-threads-" + std::to_string(getpid()));
    std::shared_ptr<scheduler::Scheduler> scheduler = std::make_shared<scheduler::Scheduler>(2);
    std::shared_ptr<streamlog::LogManager> manager = std::make_shared<streamlog::LogManager>(nullptr, scheduler);
    streamlog::RotationConfig config;
};

SharedChannel& sharedChannel()
{
    static SharedChannel channel;
    return channel;
}

constexpr std::size_t RUN = 32;

void BM_StreamlogThreadsLineByLine(benchmark::State& state)
{
    auto& channel = sharedChannel();
    auto writer = channel.manager->ensureAndGetWriter("threads", channel.config, "json");
    const std::string event(512, 'e');
    for (auto _ : state)
    {
        (*writer)(std::string(event));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamlogThreadsLineByLine)->Threads(1)->Threads(15);

void BM_StreamlogThreadsGathered(benchmark::State& state)
{
    auto& channel = sharedChannel();
    auto writer = channel.manager->ensureAndGetWriter("threads", channel.config, "json");
    const std::string event(512, 'e');
    std::size_t inRun = 0;
    for (auto _ : state)
    {
        writer->append(event);
        if (++inRun == RUN)
        {
            inRun = 0;
            streamlog::handOverGatheredLines();
        }
    }
    streamlog::handOverGatheredLines();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamlogThreadsGathered)->Threads(1)->Threads(15);

// The size of an output line of the shipped content's sshd events.
constexpr std::size_t EVENT_LINE = 777;

void BM_StreamlogThreadsWrittenLines(benchmark::State& state)
{
    auto& channel = sharedChannel();
    auto writer = channel.manager->ensureAndGetWriter("written", channel.config, "json");
    const std::string event(EVENT_LINE - 1, 'e');
    std::size_t inRun = 0;
    for (auto _ : state)
    {
        writer->appendWritten([&event](std::string& buffer) { buffer.append(event); });
        if (++inRun == RUN)
        {
            inRun = 0;
            streamlog::handOverGatheredLines();
        }
    }
    streamlog::handOverGatheredLines();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(EVENT_LINE));
}
BENCHMARK(BM_StreamlogThreadsWrittenLines)->Threads(8)->Threads(15)->UseRealTime()->MinTime(3.0);
} // namespace

BENCHMARK_MAIN();
