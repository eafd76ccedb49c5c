// Tests of the mutex queue: capacity, order, timed and bulk pops, bulk pushes, byte budget
// and concurrent stress.
#include <base/fastqueue/stdqueue.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "queueStress.hpp"

namespace
{
using queuetest::Item;
using Queue = fastqueue::StdQueue<Item>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
// The smallest capacity the constructor accepts: 8191 is refused and 8192 passes.
constexpr int CAPACITY = 8192;

TEST(StdQueue, RefusesSmallCapacities)
{
    // Zero and negative values get one message, positive values that are too small another.
    const std::vector<std::pair<int, const char*>> cases {
        {0, "The capacity of the queue must be greater than 0"},
        {-3, "The capacity of the queue must be greater than 0"},
        {8191, "The capacity of the queue must be at least 8192 elements"},
    };
    for (const auto& [capacity, message] : cases)
    {
        try
        {
            Queue queue(capacity);
            // Reached only when the constructor didn't throw.
            ADD_FAILURE() << capacity << " accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_NO_THROW(Queue(8192));
}

TEST(StdQueue, HoldsExactlyItsCapacity)
{
    Queue queue(CAPACITY);
    for (int i = 0; i < CAPACITY; ++i)
    {
        ASSERT_TRUE(queue.tryPush(Item {0, static_cast<uint32_t>(i), 0}));
    }
    // A named item and a temporary are both tried, so pushing from an lvalue and from an rvalue
    // are each refused by a full queue.
    const Item extra {};
    EXPECT_FALSE(queue.tryPush(extra));
    EXPECT_FALSE(queue.tryPush(Item {}));
    EXPECT_EQ(queue.freeSlots(), 0u);
    EXPECT_EQ(queue.size(), static_cast<std::size_t>(CAPACITY));

    Item item;
    ASSERT_TRUE(queue.tryPop(item));
    // The oldest item leaves first, and its slot can be used again at once.
    EXPECT_EQ(item.seq, 0u);
    EXPECT_EQ(queue.freeSlots(), 1u);
    EXPECT_TRUE(queue.tryPush(extra));
}

TEST(StdQueue, BulkTakesOldestFirstWithoutWaiting)
{
    Queue queue(CAPACITY);
    std::vector<Item> out(10);
    // An empty queue answers 0 right away instead of waiting for the ten items asked for.
    EXPECT_EQ(queue.tryPopBulk(out.data(), out.size()), 0u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(queue.tryPush(Item {0, i, 0}));
    }
    ASSERT_EQ(queue.tryPopBulk(out.data(), out.size()), 3u);
    EXPECT_EQ(out[0].seq, 0u);
    EXPECT_EQ(out[2].seq, 2u);
    EXPECT_TRUE(queue.empty());

    // Part of the queue, then the rest of it: the order holds across both.
    for (uint32_t i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(queue.tryPush(Item {0, i, 0}));
    }
    ASSERT_EQ(queue.tryPopBulk(out.data(), 2), 2u);
    EXPECT_EQ(out[1].seq, 1u);
    EXPECT_EQ(queue.size(), 3u);
    ASSERT_EQ(queue.tryPopBulk(out.data(), out.size()), 3u);
    EXPECT_EQ(out[0].seq, 2u);
    EXPECT_EQ(out[2].seq, 4u);
    EXPECT_TRUE(queue.empty());
    ASSERT_TRUE(queue.tryPush(Item {0, 5, 0}));
    // The queue was emptied by two partial pops, and a later push must still come out normally.
    ASSERT_EQ(queue.tryPopBulk(out.data(), out.size()), 1u);
    EXPECT_EQ(out[0].seq, 5u);
}

TEST(StdQueue, WaitPopTimesOutOrWakesOnPush)
{
    Queue queue(CAPACITY);
    Item item;
    auto start = steady_clock::now();
    // Zero and negative timeouts try once and don't wait. The 50 ms bound leaves slack for a busy
    // machine.
    EXPECT_FALSE(queue.waitPop(item, 0));
    EXPECT_FALSE(queue.waitPop(item, -5));
    EXPECT_LT(steady_clock::now() - start, milliseconds(50));

    start = steady_clock::now();
    // The timeout is in microseconds: 100'000 must wait at least the 100 ms checked below.
    EXPECT_FALSE(queue.waitPop(item, 100'000));
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(100));
    EXPECT_LT(waited, milliseconds(1000));

    std::thread pusher(
        [&]
        {
            // The pause gives the main thread time to start waiting. The timeout is 5 seconds and
            // the bound 1 second, so passing means the push woke the waiter, not the timeout.
            std::this_thread::sleep_for(milliseconds(20));
            queue.tryPush(Item {0, 7, 0});
        });
    start = steady_clock::now();
    EXPECT_TRUE(queue.waitPop(item, 5'000'000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(item.seq, 7u);
    // The thread uses the queue by reference, so it has to end before the queue goes out of scope.
    pusher.join();
}

TEST(StdQueue, UnboundedWaitSleepsUntilAnElementComes)
{
    Queue queue(CAPACITY);
    queuetest::expectUnboundedWaitTakesALaterPush(queue);
}

TEST(StdQueue, BulkPushesAreAllOrNothing)
{
    Queue queue(CAPACITY);
    queuetest::checkBulkPushes(queue);
}

TEST(StdQueue, ByteBudgetRefusesBelowCapacity)
{
    Queue queue(CAPACITY);
    std::size_t popAnswer = 1;
    // Reports an item's own byte count, except for the item with seq 9, whose size is read from
    // popAnswer. The reference capture lets the test change that size between push and pop.
    queue.setByteLimit(1000,
                       [&popAnswer](const Item& item) { return item.seq == 9 ? popAnswer : item.bytes; });
    // Larger than the whole budget, so it is refused even by an empty queue.
    EXPECT_FALSE(queue.tryPush(Item {0, 0, 1001}));
    EXPECT_TRUE(queue.tryPush(Item {0, 1, 600}));
    // 600 + 400 fills the budget exactly, which is allowed.
    EXPECT_TRUE(queue.tryPush(Item {0, 2, 400}));
    EXPECT_FALSE(queue.tryPush(Item {0, 3, 1}));
    // Once the budget is used up, even an item of 0 bytes is refused.
    EXPECT_FALSE(queue.tryPush(Item {0, 4, 0}));
    EXPECT_EQ(queue.bytesUsed(), 1000u);
    EXPECT_EQ(queue.maxBytes(), 1000u);

    Item item;
    ASSERT_TRUE(queue.waitPop(item, 0));
    EXPECT_EQ(item.bytes, 600u);
    // Popping the first item gave back 600 of the 1000 bytes; the remaining 400 plus this 1 make
    // 401.
    EXPECT_TRUE(queue.tryPush(Item {0, 5, 1}));
    EXPECT_EQ(queue.bytesUsed(), 401u);

    // Measured larger on the way out than on the way in.
    EXPECT_TRUE(queue.tryPush(Item {0, 9, 0}));
    // The item was counted as 1 on entry, for 402 bytes in all, but the pops now measure 400 + 1 +
    // 5000. The count must stop at 0 instead of wrapping around below it.
    popAnswer = 5000;
    std::vector<Item> out(4);
    ASSERT_EQ(queue.tryPopBulk(out.data(), out.size()), 3u);
    EXPECT_EQ(queue.bytesUsed(), 0u);
}

class StdQueueStress : public ::testing::TestWithParam<queuetest::StressCase>
{
};

TEST_P(StdQueueStress, ConservesEveryEvent)
{
    Queue queue(CAPACITY);
    queuetest::stressQueue(queue, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, StdQueueStress, queuetest::STRESS_CASES);
} // namespace
