// The runs both queue tests share: concurrent producers and consumers under a byte budget,
// bulk pushes, and a wait without bound.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <base/fastqueue/iqueue.hpp>

namespace queuetest
{
struct Item
{
    uint32_t producer {0};
    uint32_t seq {0};
    std::size_t bytes {0};
};

// A wait without bound outlasts any timeout a caller would give and takes what a later push brings.
template<typename Queue>
void expectUnboundedWaitTakesALaterPush(Queue& queue)
{
    constexpr auto LATER = std::chrono::milliseconds(300);
    std::thread pusher(
        [&]
        {
            std::this_thread::sleep_for(LATER);
            queue.tryPush(Item {0, 9, 0});
        });
    Item item;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.waitPop(item, fastqueue::WAIT_UNBOUNDED));
    EXPECT_GE(std::chrono::steady_clock::now() - start, LATER);
    EXPECT_EQ(item.seq, 9u);
    pusher.join();
}

struct StressCase
{
    int producers;
    int consumers;
    uint32_t perProducer;
};

inline std::ostream& operator<<(std::ostream& os, const StressCase& c)
{
    return os << c.producers << " producers, " << c.consumers << " consumers, " << c.perProducer << " each";
}

// Producers push concurrently while consumers drain with bulk, timed and timed bulk pops,
// the queue's own or through a consumer of their own, under a byte budget. Every event pushed must be popped exactly once or
// refused, a consumer must see each producer's events in push order, and
// nothing may be refused while the queue can hold all pushes.
inline void stressQueue(fastqueue::IQueue<Item>& queue, const StressCase& c)
{
    constexpr std::size_t byteLimit = 40'000;
    const auto capacity = queue.freeSlots();
    queue.setByteLimit(byteLimit, [](const Item& item) { return item.bytes; });

    std::vector<std::vector<char>> accepted(c.producers, std::vector<char>(c.perProducer, 0));
    std::vector<std::vector<std::atomic<int>>> popped(c.producers);
    for (auto& counts : popped)
    {
        counts = std::vector<std::atomic<int>>(c.perProducer);
    }
    std::atomic<int> producing {c.producers};
    std::atomic<std::size_t> refused {0};
    std::atomic<bool> overBudget {false};
    std::atomic<bool> outOfOrder {false};

    std::vector<std::thread> threads;
    for (int p = 0; p < c.producers; ++p)
    {
        threads.emplace_back(
            [&, p]
            {
                for (uint32_t i = 0; i < c.perProducer; ++i)
                {
                    // Sizes average 3.5 bytes: a full queue still fits the budget.
                    if (queue.tryPush(Item {static_cast<uint32_t>(p), i, i % 8}))
                    {
                        accepted[p][i] = 1;
                    }
                    else
                    {
                        ++refused;
                    }
                }
                --producing;
            });
    }
    for (int k = 0; k < c.consumers; ++k)
    {
        threads.emplace_back(
            [&, k]
            {
                std::vector<int64_t> last(c.producers, -1);
                std::vector<Item> batch(64);
                const auto consumer = queue.consumer();
                auto take = [&](const Item& item)
                {
                    if (static_cast<int64_t>(item.seq) <= last[item.producer])
                    {
                        outOfOrder = true;
                    }
                    last[item.producer] = item.seq;
                    ++popped[item.producer][item.seq];
                };
                while (true)
                {
                    const bool done = producing.load() == 0;
                    if (queue.bytesUsed() > byteLimit)
                    {
                        overBudget = true;
                    }
                    Item item;
                    bool any = false;
                    if (k % 4 != 1)
                    {
                        const auto n = k % 4 == 0   ? queue.tryPopBulk(batch.data(), batch.size())
                                       : k % 4 == 2 ? queue.waitPopBulk(batch.data(), batch.size(), 1000)
                                                    : consumer->waitPopBulk(batch.data(), batch.size(), 1000);
                        std::for_each(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n), take);
                        any = n > 0;
                    }
                    else if (queue.waitPop(item, 1000))
                    {
                        take(item);
                        any = true;
                    }
                    if (!any && done)
                    {
                        return;
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }

    EXPECT_FALSE(outOfOrder.load());
    EXPECT_FALSE(overBudget.load());
    std::size_t acceptedCount = 0;
    std::size_t mismatches = 0;
    for (int p = 0; p < c.producers; ++p)
    {
        for (uint32_t i = 0; i < c.perProducer; ++i)
        {
            acceptedCount += accepted[p][i];
            mismatches += popped[p][i].load() != accepted[p][i] ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "lost or duplicated events";
    EXPECT_EQ(acceptedCount + refused.load(), static_cast<std::size_t>(c.producers) * c.perProducer);
    if (static_cast<std::size_t>(c.producers) * c.perProducer <= capacity)
    {
        EXPECT_EQ(refused.load(), 0u) << "refused below capacity";
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytesUsed(), 0u);
}

inline const auto STRESS_CASES = ::testing::Values(StressCase {4, 4, 2048}, StressCase {8, 4, 40'000}, StressCase {4, 8, 40'000});
// Bulk pushes into an empty queue of 8192 slots: all or nothing, by slots and
// by bytes, and what is taken comes out in order.
inline void checkBulkPushes(fastqueue::IQueue<Item>& queue)
{
    queue.setByteLimit(100'000, [](const Item& item) { return item.bytes; });
    struct Case
    {
        std::size_t n;
        std::size_t bytesEach;
        fastqueue::BulkPush result;
        std::size_t sizeAfter;
    };
    const std::vector<Case> cases {
        {8000, 1, fastqueue::BulkPush::Pushed, 8000},
        {193, 1, fastqueue::BulkPush::Full, 8000},
        {8193, 0, fastqueue::BulkPush::TooLarge, 8000},
        {2, 50'001, fastqueue::BulkPush::TooLarge, 8000},
        {2, 46'001, fastqueue::BulkPush::Full, 8000},
        {192, 1, fastqueue::BulkPush::Pushed, 8192},
        {1, 0, fastqueue::BulkPush::Full, 8192},
        {0, 0, fastqueue::BulkPush::Pushed, 8192},
    };
    uint32_t seq = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        std::vector<Item> items;
        for (std::size_t i = 0; i < c.n; ++i)
        {
            items.push_back({0, seq + static_cast<uint32_t>(i), c.bytesEach});
        }
        EXPECT_EQ(queue.tryPushBulk(items.data(), items.size()), c.result);
        if (c.result == fastqueue::BulkPush::Pushed)
        {
            seq += static_cast<uint32_t>(c.n);
        }
        EXPECT_EQ(queue.size(), c.sizeAfter);
    }
    EXPECT_EQ(queue.bytesUsed(), 8192u);
    std::vector<Item> out(8192);
    ASSERT_EQ(queue.tryPopBulk(out.data(), out.size()), 8192u);
    for (uint32_t i = 0; i < 8192; ++i)
    {
        ASSERT_EQ(out[i].seq, i);
    }
    EXPECT_EQ(queue.bytesUsed(), 0u);
}
} // namespace queuetest
