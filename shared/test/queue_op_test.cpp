// Tests of the ring queue: fill and order across the ring's end, empty pops, sizes out of
// range ending the process, blocked producers and timed consumers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <shared/queue_op.h>

#include "queue_stress.h"

namespace
{
// Tests the ring queue at its edges: full, empty, wrapped, wrongly sized and shared between
// threads. Queue owns one circular_queue from queue_init to queue_free, and a ring of size n holds
// n - 1 items, which sets the numbers the tests expect. Timed pops take an absolute deadline,
// built by in_ms from the current real time.
struct Queue
{
    circular_queue* q;
    explicit Queue(size_t size)
        : q(queue_init(size))
    {
    }
    ~Queue() { queue_free(q); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
};

timespec in_ms(long ms)
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    // tv_nsec must stay below one second: 995 ms plus 20 ms becomes one more second and 15 ms.
    if (t.tv_nsec >= 1000000000L)
    {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

int item[8];
} // namespace

TEST(CircularQueue, SizeFourHoldsThreeAndReportsItsFill)
{
    Queue queue(4);
    EXPECT_EQ(queue_empty_ex(queue.q), 1);
    EXPECT_FLOAT_EQ(queue_get_percentage_ex(queue.q), 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(queue_push_ex(queue.q, &item[i]), 0);
    }
    EXPECT_EQ(queue_push_ex(queue.q, &item[3]), -1);
    EXPECT_EQ(queue_full_ex(queue.q), 1);
    EXPECT_FLOAT_EQ(queue_get_percentage_ex(queue.q), 1.0f);
    EXPECT_EQ(queue_pop_ex(queue.q), &item[0]);
    // The fill is measured against the three usable places, not the four slots: two items left
    // give 2/3.
    EXPECT_NEAR(queue_get_percentage_ex(queue.q), 0.667f, 0.001f);
    EXPECT_EQ(queue_full_ex(queue.q), 0);
    EXPECT_FLOAT_EQ(queue_get_percentage_ex(nullptr), -1.0f);
}

TEST(CircularQueue, SizeOneIsAlwaysFull)
{
    Queue queue(1);
    // With no usable place the queue is full and empty at once, and its fill is reported as 1.0.
    EXPECT_EQ(queue_full_ex(queue.q), 1);
    EXPECT_EQ(queue_empty_ex(queue.q), 1);
    EXPECT_EQ(queue_push_ex(queue.q, &item[0]), -1);
    EXPECT_FLOAT_EQ(queue_get_percentage_ex(queue.q), 1.0f);
}

TEST(CircularQueue, KeepsOrderAcrossTheRingsEnd)
{
    Queue queue(5);
    int next_in = 0;
    int next_out = 0;
    for (int round = 0; round < 10; ++round)
    {
        // Fills the ring until a push is refused. The first round puts in four and takes out
        // three; each later round puts in three and takes out three, so one item is left after ten
        // rounds.
        while (queue_push(queue.q, &item[next_in % 8]) == 0)
        {
            ++next_in;
        }
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_EQ(queue_pop(queue.q), &item[next_out++ % 8]);
        }
    }
    EXPECT_EQ(queue.q->elements, 1u);
}

TEST(CircularQueue, NonBlockingPopsOfAnEmptyQueueReturnAtOnce)
{
    Queue queue(3);
    timespec past = in_ms(-1000);
    EXPECT_EQ(queue_pop_ex_timedwait(queue.q, &past), nullptr);
    EXPECT_EQ(try_queue_pop_ex(queue.q), nullptr);
    timespec soon = in_ms(20);
    EXPECT_EQ(queue_pop_ex_timedwait(queue.q, &soon), nullptr);

    queue_push_ex(queue.q, &item[1]);
    // A deadline in the past does not matter when an item is already there.
    EXPECT_EQ(queue_pop_ex_timedwait(queue.q, &past), &item[1]);
}

TEST(CircularQueueDeath, SizeOutOfRangeEndsTheProcess)
{
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its stderr.
    EXPECT_EXIT(queue_init(0), testing::ExitedWithCode(1),
                "Invalid queue size 0: it must be between 1 and 2305843009213693951\\.");
    EXPECT_EXIT(queue_init(QUEUE_MAX_SIZE + 1), testing::ExitedWithCode(1),
                "Invalid queue size 2305843009213693952");
}

TEST(CircularQueue, BlockedProducersAndTimedConsumersConserveItems)
{
    // Seven usable places for four producers make the blocking push wait often.
    Queue queue(8);
    auto counts = queue_stress::conserve(
        {4, 5000, 4}, [&](int, void* item, const queue_stress::Take&) { queue_push_ex_block(queue.q, item); },
        [&](int consumer, const queue_stress::Take& take)
        {
            timespec deadline = in_ms(10);
            // Odd consumers wait up to 10 ms and even ones not at all. None can stay blocked for
            // good, so this run needs no wake function.
            void* got = consumer % 2 ? queue_pop_ex_timedwait(queue.q, &deadline) : try_queue_pop_ex(queue.q);
            if (got)
            {
                take(got);
            }
        });
    EXPECT_THAT(counts, testing::Each(1));
    EXPECT_EQ(queue_empty_ex(queue.q), 1);
}
