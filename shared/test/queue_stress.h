// The producer/consumer run shared by the tests of the threaded queues.
#pragma once
// Bounded producer/consumer run for the threaded containers: every item goes in once and
// must come out once.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace queue_stress
{
using Take = std::function<void(void* item)>;

struct Threads
{
    int producers;
    int per_producer;
    int consumers;
};

// Producers push their share of distinct items (what a push discards comes out through take);
// consumers call pop, which hands what it got to
// take, until every item came out (or ten seconds passed); then wake (when given) unblocks
// consumers still waiting.
// Pointers that are not items (stop markers) are ignored. Returns how often each item came out.
inline std::vector<int> conserve(Threads shape, const std::function<void(int producer, void* item, const Take& take)>& push,
                                 const std::function<void(int consumer, const Take& take)>& pop,
                                 const std::function<void()>& wake = {})
{
    const int total = shape.producers * shape.per_producer;
    std::vector<int> items(total);
    std::vector<std::atomic<int>> seen(total);
    std::atomic<int> taken {0};
    std::atomic<bool> stop {false};
    Take take = [&](void* item)
    {
        auto* p = static_cast<int*>(item);
        if (p >= items.data() && p < items.data() + total)
        {
            ++seen[p - items.data()];
            ++taken;
        }
    };

    std::vector<std::thread> producers;
    std::vector<std::thread> consumers;
    for (int k = 0; k < shape.consumers; ++k)
    {
        consumers.emplace_back(
            [&, k]
            {
                while (taken.load() < total && !stop.load())
                {
                    pop(k, take);
                }
            });
    }
    for (int p = 0; p < shape.producers; ++p)
    {
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < shape.per_producer; ++i)
                {
                    push(p, &items[p * shape.per_producer + i], take);
                }
            });
    }
    for (auto& thread : producers)
    {
        thread.join();
    }
    // Lost items show in the counts instead of hanging the test.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.load() < total && std::chrono::steady_clock::now() < limit)
    {
        std::this_thread::yield();
    }
    stop = true;
    if (wake)
    {
        wake();
    }
    for (auto& thread : consumers)
    {
        thread.join();
    }
    return std::vector<int>(seen.begin(), seen.end());
}
} // namespace queue_stress
