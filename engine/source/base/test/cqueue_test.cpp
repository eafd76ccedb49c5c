// Tests of the lock-free queue: construction checks, capacity, bulk pushes, byte budget,
// rate limit under a fake clock and concurrent stress.
#include <base/fastqueue/cqueue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "queueStress.hpp"

namespace
{
// The production queue's layout: blocks of 512 slots.
struct Traits : moodycamel::ConcurrentQueueDefaultTraits
{
    static const size_t BLOCK_SIZE = 512;
    static const size_t IMPLICIT_INITIAL_INDEX_SIZE = 512;
};

using queuetest::Item;
using Queue = fastqueue::CQueue<Item, Traits>;
constexpr int CAPACITY = static_cast<int>(fastqueue::MIN_QUEUE_CAPACITY);

// Time that moves only when the queue waits, in microseconds.
struct FakeTime
{
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'000'000);

    fastqueue::TimeSource source() const
    {
        return {[now = now] { return now->load() * 1000; },
                [now = now](int64_t micros) { now->fetch_add(std::max<int64_t>(micros, 1)); }};
    }
    void advance(int64_t micros) const { now->fetch_add(micros); }
};

std::size_t pushMany(Queue& queue, std::size_t count)
{
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        accepted += queue.tryPush(Item {0, static_cast<uint32_t>(i), 0}) ? 1 : 0;
    }
    return accepted;
}

std::size_t popAll(Queue& queue)
{
    std::size_t popped = 0;
    Item item;
    while (queue.tryPop(item))
    {
        ++popped;
    }
    return popped;
}

struct ConstructionCase
{
    int capacity;
    double eps;
    const char* error; // nullptr: accepted
};

class CQueueConstruction : public ::testing::TestWithParam<ConstructionCase>
{
};

TEST_P(CQueueConstruction, ChecksArgumentsInOrder)
{
    const auto& c = GetParam();
    if (c.error == nullptr)
    {
        EXPECT_NO_THROW(Queue(c.capacity, c.eps));
        return;
    }
    try
    {
        Queue queue(c.capacity, c.eps);
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments,
    CQueueConstruction,
    ::testing::Values(
        ConstructionCase {0, 0, "The capacity of the queue must be greater than 0"},
        ConstructionCase {-1, -1, "The capacity of the queue must be greater than 0"},
        ConstructionCase {8191, 0, "The capacity of the queue must be at least 8192 elements"},
        ConstructionCase {8192, 0, nullptr},
        ConstructionCase {8192, -1, "maxElementsPerSecond must be non-negative"},
        ConstructionCase {8192, 0.5, "burstSize must be at least 1"},
        ConstructionCase {8192, std::numeric_limits<double>::quiet_NaN(), nullptr},
        ConstructionCase {8192, 1, nullptr}));

TEST(CQueueRateLimiter, RefusesRateThatTruncatesToZero)
{
    try
    {
        fastqueue::makeRateLimiter(0.9, 0);
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "maxElementsPerSecond must be greater than 0");
    }
}

TEST(CQueueRateLimit, BurstThenOnePerMillisecond)
{
    FakeTime time;
    Queue queue(CAPACITY, 1000.9, time.source());
    ASSERT_EQ(pushMany(queue, 3000), 3000u);

    EXPECT_EQ(popAll(queue), 1000u) << "a fresh bucket holds the truncated rate";
    time.advance(1000);
    EXPECT_EQ(popAll(queue), 1u);
    time.advance(5000);
    EXPECT_EQ(popAll(queue), 5u);
    time.advance(10'000'000);
    EXPECT_EQ(popAll(queue), 1000u) << "the bucket never holds more than its burst";
    EXPECT_EQ(queue.size(), 3000u - 2006u);
}

TEST(CQueueRateLimit, EmptyPollsSpendNoToken)
{
    FakeTime time;
    Queue queue(CAPACITY, 10, time.source());
    Item item;
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_FALSE(queue.tryPop(item));
        EXPECT_FALSE(queue.waitPop(item, 0));
        EXPECT_EQ(queue.tryPopBulk(&item, 1), 0u);
    }
    EXPECT_FALSE(queue.waitPop(item, 2000));

    ASSERT_EQ(pushMany(queue, 20), 20u);
    EXPECT_EQ(popAll(queue), 10u);
}

TEST(CQueueRateLimit, BulkTakesWhatTheBucketHoldsAndSpendsOnlyWhatItTakes)
{
    FakeTime time;
    Queue queue(CAPACITY, 100, time.source());
    std::vector<Item> out(200);

    ASSERT_EQ(pushMany(queue, 30), 30u);
    EXPECT_EQ(queue.tryPopBulk(out.data(), 100), 30u);

    ASSERT_EQ(pushMany(queue, 200), 200u);
    EXPECT_EQ(queue.tryPopBulk(out.data(), 100), 70u) << "30 tokens spent for 30 elements";
    EXPECT_EQ(queue.tryPopBulk(out.data(), 100), 0u);

    time.advance(500'000);
    EXPECT_EQ(queue.tryPopBulk(out.data(), 100), 50u) << "a half-full bucket still serves max 100";
}

TEST(CQueueRateLimit, WaitPopWaitsForATokenWithinItsTimeout)
{
    FakeTime time;
    Queue queue(CAPACITY, 1000, time.source());
    ASSERT_EQ(pushMany(queue, 1002), 1002u);
    std::vector<Item> out(1000);
    ASSERT_EQ(queue.tryPopBulk(out.data(), 1000), 1000u);

    Item item;
    EXPECT_FALSE(queue.waitPop(item, 500)) << "the next token is 1000 microseconds away";
    EXPECT_TRUE(queue.waitPop(item, 5000));
    EXPECT_EQ(item.seq, 1000u);
}

TEST(CQueueRateLimit, UnlimitedPopEmptiesTheQueueWithoutTokensAndSpendsNone)
{
    FakeTime time;
    Queue queue(CAPACITY, 10, time.source());
    queue.setByteLimit(1000, [](const Item&) { return std::size_t {10}; });
    ASSERT_EQ(pushMany(queue, 30), 30u);
    EXPECT_EQ(popAll(queue), 10u) << "the bucket is empty now";

    Item item;
    std::size_t drained = 0;
    while (queue.tryPopUnlimited(item))
    {
        EXPECT_EQ(item.seq, 10u + drained);
        ++drained;
    }
    EXPECT_EQ(drained, 20u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytesUsed(), 0u);
    EXPECT_EQ(queue.freeSlots(), static_cast<std::size_t>(CAPACITY));

    time.advance(1'000'000);
    ASSERT_EQ(pushMany(queue, 20), 20u);
    EXPECT_EQ(popAll(queue), 10u) << "the unlimited pops took no token";
}

TEST(CQueue, BulkPushesAreAllOrNothing)
{
    Queue queue(CAPACITY);
    queuetest::checkBulkPushes(queue);
}

TEST(CQueueBytes, BudgetRefusesWhatWouldPassTheLimit)
{
    Queue queue(CAPACITY);
    queue.setByteLimit(1000, [](const Item& item) { return item.bytes; });
    EXPECT_EQ(queue.maxBytes(), 1000u);

    EXPECT_FALSE(queue.tryPush(Item {0, 0, 1001})) << "larger than the whole budget";
    EXPECT_TRUE(queue.tryPush(Item {0, 1, 600}));
    const Item fourHundred {0, 2, 400};
    EXPECT_TRUE(queue.tryPush(fourHundred));
    EXPECT_FALSE(queue.tryPush(Item {0, 3, 1}));
    EXPECT_FALSE(queue.tryPush(Item {0, 4, 0})) << "nothing fits a spent budget";
    EXPECT_EQ(queue.bytesUsed(), 1000u);
    EXPECT_EQ(queue.size(), 2u);

    Item item;
    ASSERT_TRUE(queue.tryPop(item));
    EXPECT_EQ(item.bytes, 600u);
    EXPECT_EQ(queue.bytesUsed(), 400u);
    EXPECT_TRUE(queue.tryPush(Item {0, 5, 600}));
    EXPECT_EQ(queue.bytesUsed(), 1000u);
}

TEST(CQueueBytes, CountNeverGoesBelowZero)
{
    Queue queue(CAPACITY);
    std::size_t answer = 10;
    queue.setByteLimit(0, [&answer](const Item&) { return answer; });
    ASSERT_TRUE(queue.tryPush(Item {}));
    ASSERT_TRUE(queue.tryPush(Item {}));
    EXPECT_EQ(queue.bytesUsed(), 20u) << "no limit: counting only";
    EXPECT_EQ(queue.maxBytes(), 0u);

    answer = 15;
    Item item;
    ASSERT_TRUE(queue.tryPop(item));
    EXPECT_EQ(queue.bytesUsed(), 5u);
    std::vector<Item> out(4);
    ASSERT_EQ(queue.tryPopBulk(out.data(), 4), 1u);
    EXPECT_EQ(queue.bytesUsed(), 0u);
}

// A run's bytes measured by one call: the same budget as an element's at a time, pushes
// and pops of one element or of a run alike, and one call a bulk push or pop.
TEST(CQueueBytes, RunSizingKeepsTheElementBudget)
{
    Queue byElement(CAPACITY);
    Queue byRun(CAPACITY);
    byElement.setByteLimit(1000, [](const Item& item) { return item.bytes; });
    std::size_t runCalls = 0;
    byRun.setByteLimit(1000,
                       [&runCalls](const Item* items, std::size_t n)
                       {
                           ++runCalls;
                           std::size_t sum = 0;
                           for (std::size_t i = 0; i < n; ++i)
                           {
                               sum += items[i].bytes;
                           }
                           return sum;
                       });
    for (Queue* queue : {&byElement, &byRun})
    {
        SCOPED_TRACE(queue == &byRun ? "by run" : "by element");
        std::vector<Item> run {{0, 0, 100}, {0, 1, 200}, {0, 2, 300}};
        ASSERT_EQ(queue->tryPushBulk(run.data(), run.size()), fastqueue::BulkPush::Pushed);
        EXPECT_EQ(queue->bytesUsed(), 600u);
        std::vector<Item> tooMuch {{0, 3, 300}, {0, 4, 200}};
        EXPECT_EQ(queue->tryPushBulk(tooMuch.data(), tooMuch.size()), fastqueue::BulkPush::Full);
        std::vector<Item> never {{0, 5, 600}, {0, 6, 500}};
        EXPECT_EQ(queue->tryPushBulk(never.data(), never.size()), fastqueue::BulkPush::TooLarge);
        EXPECT_TRUE(queue->tryPush(Item {0, 7, 400}));
        EXPECT_FALSE(queue->tryPush(Item {0, 8, 1}));
        EXPECT_EQ(queue->bytesUsed(), 1000u);

        std::vector<Item> out(2);
        ASSERT_EQ(queue->tryPopBulk(out.data(), out.size()), 2u);
        EXPECT_EQ(queue->bytesUsed(), 700u);
        ASSERT_EQ(queue->waitPopBulk(out.data(), out.size(), 1000), 2u);
        EXPECT_EQ(out[1].seq, 7u);
        EXPECT_EQ(queue->bytesUsed(), 0u);
    }
    // Three bulk pushes and two bulk pops, two single pushes.
    EXPECT_EQ(runCalls, 7u);
}

TEST(CQueue, ZeroOrNegativeTimeoutDoesNotSleep)
{
    Queue queue(CAPACITY);
    Item item;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.waitPop(item, 0));
    EXPECT_FALSE(queue.waitPop(item, -100000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.freeSlots(), static_cast<std::size_t>(CAPACITY));
}

// A run taken at once, by the queue or by a consumer of its own: in order, at most max, its
// slots and bytes given back; none within the timeout takes nothing; under a rate limit each
// element still spends its token.
void expectBulkWaitTakesARun(bool ownConsumer)
{
    SCOPED_TRACE(ownConsumer ? "own consumer" : "the queue's");
    FakeTime time;
    Queue unlimited(CAPACITY);
    Queue limited(CAPACITY, 3.0, time.source());
    const auto take = [ownConsumer](Queue& queue, std::vector<Item>& out, int64_t timeout)
    {
        return ownConsumer ? queue.consumer()->waitPopBulk(out.data(), out.size(), timeout)
                           : queue.waitPopBulk(out.data(), out.size(), timeout);
    };
    for (Queue* queue : {&unlimited, &limited})
    {
        queue->setByteLimit(100, [](const Item& item) { return item.bytes; });
        std::vector<Item> out(4);
        EXPECT_EQ(take(*queue, out, 0), 0u);
        for (uint32_t i = 0; i < 6; ++i)
        {
            ASSERT_TRUE(queue->tryPush(Item {0, i, 10}));
        }
        ASSERT_EQ(take(*queue, out, 1000), queue == &limited ? 3u : 4u);
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(out[i].seq, i);
        }
        const auto left = queue == &limited ? 3u : 2u;
        EXPECT_EQ(queue->bytesUsed(), left * 10);
        EXPECT_EQ(queue->freeSlots(), static_cast<std::size_t>(CAPACITY) - left);
    }
    time.advance(1'000'000);
    std::vector<Item> out(4);
    EXPECT_EQ(take(limited, out, 1000), 3u) << "a refilled bucket";
    EXPECT_EQ(out[0].seq, 3u);
}

TEST(CQueue, BulkWaitTakesARunAndGivesBackItsRoom)
{
    expectBulkWaitTakesARun(false);
    expectBulkWaitTakesARun(true);
}

TEST(CQueue, UnboundedWaitSleepsUntilAnElementComes)
{
    Queue unlimited(CAPACITY);
    queuetest::expectUnboundedWaitTakesALaterPush(unlimited);
    // Its token is taken before the wait, without bound either.
    Queue limited(CAPACITY, 1000.0);
    queuetest::expectUnboundedWaitTakesALaterPush(limited);
}

// The bound is exact however many threads share it out.
class CQueueFill : public ::testing::TestWithParam<int>
{
};

TEST_P(CQueueFill, AcceptsCapacityFromAnyNumberOfProducers)
{
    const auto producers = GetParam();
    Queue queue(CAPACITY);
    std::vector<std::thread> threads;
    std::atomic<std::size_t> refused {0};
    for (int p = 0; p < producers; ++p)
    {
        const auto share = CAPACITY / producers + (p < CAPACITY % producers ? 1 : 0);
        threads.emplace_back(
            [&, p, share]
            {
                for (int i = 0; i < share; ++i)
                {
                    if (!queue.tryPush(Item {static_cast<uint32_t>(p), static_cast<uint32_t>(i), 0}))
                    {
                        ++refused;
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(queue.size(), static_cast<std::size_t>(CAPACITY));
    EXPECT_EQ(queue.freeSlots(), 0u);
    EXPECT_FALSE(queue.tryPush(Item {}));
    std::thread([&] { EXPECT_FALSE(queue.tryPush(Item {})) << "a new producer is refused too"; }).join();

    std::vector<Item> out(CAPACITY);
    std::size_t taken = 0;
    while (auto n = queue.tryPopBulk(out.data() + taken, out.size() - taken))
    {
        taken += n;
    }
    ASSERT_EQ(taken, static_cast<std::size_t>(CAPACITY));
    std::vector<int64_t> last(producers, -1);
    for (const auto& item : out)
    {
        EXPECT_EQ(static_cast<int64_t>(item.seq), last[item.producer] + 1) << "producer " << item.producer;
        last[item.producer] = item.seq;
    }
    EXPECT_TRUE(queue.tryPush(Item {}));
}

INSTANTIATE_TEST_SUITE_P(Producers, CQueueFill, ::testing::Values(1, 4, 9, 17));

class CQueueStress : public ::testing::TestWithParam<queuetest::StressCase>
{
};

TEST_P(CQueueStress, ConservesEveryEvent)
{
    Queue queue(CAPACITY);
    queuetest::stressQueue(queue, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, CQueueStress, queuetest::STRESS_CASES);
} // namespace
