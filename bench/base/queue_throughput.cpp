// Push/pop throughput of the engine's bounded queues with 1, 4 and 8
// producer threads against two consumers draining in bulk, as the router's
// workers do.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/fastqueue/cqueue.hpp>
#include <base/fastqueue/stdqueue.hpp>

namespace
{
// Same shape as the ingest element: batch header, event text, stamp.
struct Event
{
    // Events of one producer share this pointer, so copying it into an event costs an atomic
    // reference count update but no allocation.
    std::shared_ptr<void> header;
    std::string event;
    uint64_t stamp {0};
};

// Overrides two of the moodycamel defaults; both values have to be powers of two. With 512
// elements to a block, one producer's 200000 events span about 391 blocks.
struct IngestTraits : moodycamel::ConcurrentQueueDefaultTraits
{
    static const size_t BLOCK_SIZE = 512;
    static const size_t IMPLICIT_INITIAL_INDEX_SIZE = 512;
};

// Smaller than the 200000 events of even one producer, so a run can't just buffer everything: it
// finishes only if the consumers drain while producers push.
constexpr int CAPACITY = 131072;
constexpr std::size_t EVENTS_PER_PRODUCER = 200'000;
constexpr int CONSUMERS = 2;

// Each iteration builds a new queue, starts all threads and joins them, so thread start-up and
// teardown are in the measured time, spread over at least 200000 events.
template<typename Queue>
void pushPop(benchmark::State& state)
{
    const auto producers = static_cast<int>(state.range(0));
    std::size_t refused = 0;
    for (auto _ : state)
    {
        Queue queue(CAPACITY);
        // The event text is 15 bytes, so a queue full by count holds about 1.9 MiB of text. The
        // element limit is reached long before this 32 MiB one, though the size function still has
        // to be given.
        queue.setByteLimit(32 * 1024 * 1024, [](const Event& e) { return e.event.size(); });
        // Starts at the full count before any thread exists. If producers counted themselves in, a
        // consumer that ran first could see zero and leave at once.
        std::atomic<int> producing {producers};
        std::atomic<std::size_t> refusedNow {0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
        {
            threads.emplace_back(
                [&]
                {
                    const auto header = std::make_shared<int>(0);
                    for (std::size_t i = 0; i < EVENTS_PER_PRODUCER; ++i)
                    {
                        // Retry a refused push so every run moves the same number of events.
                        Event event {header, "1:agent:message", i};
                        // The same object is offered again after a refusal, so the loop relies on
                        // a failed tryPush leaving the event intact.
                        while (!queue.tryPush(std::move(event)))
                        {
                            // Relaxed order is enough for a plain tally, because it is read only
                            // after the joins.
                            refusedNow.fetch_add(1, std::memory_order_relaxed);
                            std::this_thread::yield();
                        }
                    }
                    // Comes after the producer's last push, so a zero count means that every event
                    // has been handed to the queue.
                    --producing;
                });
        }
        for (int c = 0; c < CONSUMERS; ++c)
        {
            threads.emplace_back(
                [&]
                {
                    std::vector<Event> batch(256);
                    while (true)
                    {
                        // Must be read before the pop. Read afterwards, the last producer could
                        // push and finish between an empty pop and the check, and the consumer
                        // would leave with events still queued.
                        const bool done = producing.load() == 0;
                        const auto n = queue.tryPopBulk(batch.data(), batch.size());
                        benchmark::DoNotOptimize(batch.data());
                        if (n == 0 && done)
                        {
                            return;
                        }
                    }
                });
        }
        for (auto& thread : threads)
        {
            // The threads hold references to the queue and the counters, which are locals of this
            // iteration, so all must end before it does.
            thread.join();
        }
        refused += refusedNow.load();
    }
    // Counts pushed events, not attempts: 3 iterations with 4 producers give 2400000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * producers
                            * static_cast<int64_t>(EVENTS_PER_PRODUCER));
    state.counters["refused_per_run"] =
        benchmark::Counter(static_cast<double>(refused) / static_cast<double>(state.iterations()));
}

void BM_CQueuePushPop(benchmark::State& state)
{
    pushPop<fastqueue::CQueue<Event, IngestTraits>>(state);
}

void BM_StdQueuePushPop(benchmark::State& state)
{
    pushPop<fastqueue::StdQueue<Event>>(state);
}

// The production pattern: one element per timed pop.
void BM_CQueueWaitPop(benchmark::State& state)
{
    const auto producers = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        fastqueue::CQueue<Event, IngestTraits> queue(CAPACITY);
        std::atomic<int> producing {producers};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
        {
            threads.emplace_back(
                [&]
                {
                    for (std::size_t i = 0; i < EVENTS_PER_PRODUCER; ++i)
                    {
                        // The header is null here and no byte limit is set, so unlike pushPop this
                        // loop has no reference counting on a shared header.
                        Event event {nullptr, "1:agent:message", i};
                        while (!queue.tryPush(std::move(event)))
                        {
                            std::this_thread::yield();
                        }
                    }
                    --producing;
                });
        }
        for (int c = 0; c < CONSUMERS; ++c)
        {
            threads.emplace_back(
                [&]
                {
                    Event event;
                    // The pop is in the condition, so the body stays empty. A timed-out pop just
                    // tries again while a producer is running; a consumer leaves after a failed
                    // pop with none left, and that last wait is in the measured time.
                    while (queue.waitPop(event, 1000) || producing.load() > 0)
                    {
                    }
                });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * producers
                            * static_cast<int64_t>(EVENTS_PER_PRODUCER));
}
} // namespace

// The benchmark's own thread mostly waits in join(), so its CPU time would miss the work;
// wall-clock time covers all the threads.
BENCHMARK(BM_CQueuePushPop)->ArgName("producers")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdQueuePushPop)->ArgName("producers")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CQueueWaitPop)->ArgName("producers")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
