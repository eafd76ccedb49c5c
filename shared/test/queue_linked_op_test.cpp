// Tests of the linked queue: push order, moved and unlinked nodes, a blocking pop,
// producers and consumers conserving items.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <shared/queue_linked_op.h>

#include "queue_stress.h"

namespace
{
// Runs the linked queue through its plain and its blocking calls, on a Queue that owns one
// linked_queue and empties it before freeing it. The items are addresses of file-level ints,
// compared as pointers and never read, so the queue has nothing to free for them. Single-threaded
// tests keep the node each push returns, use it to move or unlink that entry, then check the
// counters, the end pointers and the drained order. The last two tests pop from other threads
// while items are pushed.
struct Queue
{
    linked_queue* q = linked_queue_init();
    ~Queue()
    {
        while (linked_queue_pop(q))
        {
        }
        linked_queue_free(q);
    }
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Pops until null, so it leaves the queue empty. A null item would end it early.
    std::vector<void*> drain()
    {
        std::vector<void*> items;
        while (void* item = linked_queue_pop(q))
        {
            items.push_back(item);
        }
        return items;
    }
};

int a, b, c, d;
} // namespace

TEST(LinkedQueue, PopsInPushOrderAndMovesNodesToTheBack)
{
    struct Case
    {
        int moved; // index of the node moved to the back, -1 for none
        std::vector<void*> order;
    };
    // The cases move no node, the first, a middle one and the last. Moving index 0 of a, b, c, d
    // gives b, c, d, a; moving index 3 changes nothing, as d is already at the back.
    for (const Case& test : std::vector<Case> {{-1, {&a, &b, &c, &d}},
                                               {0, {&b, &c, &d, &a}},
                                               {2, {&a, &b, &d, &c}},
                                               {3, {&a, &b, &c, &d}}})
    {
        Queue queue;
        std::vector<linked_queue_node*> nodes;
        for (void* item : {&a, &b, &c})
        {
            nodes.push_back(linked_queue_push(queue.q, item));
        }
        nodes.push_back(linked_queue_push_ex(queue.q, &d));
        if (test.moved >= 0)
        {
            linked_queue_unlink_and_push_node(queue.q, nodes[test.moved]);
        }
        EXPECT_EQ(queue.q->elements, 4u);
        EXPECT_EQ(queue.drain(), test.order) << test.moved;
        EXPECT_EQ(queue.q->elements, 0u);
        // Both ends must be null once the queue is empty, or a later push would link to a node
        // that is gone.
        EXPECT_EQ(queue.q->first, nullptr);
        EXPECT_EQ(queue.q->last, nullptr);
    }
}

TEST(LinkedQueue, UnlinkedNodesLeaveTheRestInOrder)
{
    struct Case
    {
        std::vector<int> unlinked; // indexes of the nodes taken out, in turn
        std::vector<void*> order;
    };
    // Takes out the first, the middle and the last node, then all three. In the order 2, 0, 1 the
    // last one removed, b, is both first and last by then.
    for (const Case& test : std::vector<Case> {{{0}, {&b, &c}},
                                               {{1}, {&a, &c}},
                                               {{2}, {&a, &b}},
                                               {{2, 0, 1}, {}}})
    {
        Queue queue;
        std::vector<linked_queue_node*> nodes;
        for (void* item : {&a, &b, &c})
        {
            nodes.push_back(linked_queue_push_ex(queue.q, item));
        }
        for (const int index : test.unlinked)
        {
            linked_queue_unlink_node(queue.q, nodes[index]);
        }
        EXPECT_EQ(queue.q->elements, test.order.size());
        if (test.order.empty())
        {
            EXPECT_EQ(queue.q->first, nullptr);
            EXPECT_EQ(queue.q->last, nullptr);
        }
        EXPECT_EQ(queue.drain(), test.order);
        // The queue still links correctly at both ends.
        linked_queue_push(queue.q, &d);
        EXPECT_EQ(queue.drain(), std::vector<void*> {&d});
    }
}

TEST(LinkedQueue, BlockingPopWaitsForAPush)
{
    Queue queue;
    std::atomic<void*> got {nullptr};
    std::thread consumer([&] { got = linked_queue_pop_ex(queue.q); });
    // Gives the consumer time to block. If it starts late the check still holds, because got stays
    // null until an item is pushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), nullptr);
    linked_queue_push_ex(queue.q, &a);
    consumer.join();
    EXPECT_EQ(got.load(), &a);
}

TEST(LinkedQueue, ProducersAndConsumersConserveItems)
{
    Queue queue;
    // Its address lies outside the items of the run, so take ignores it.
    static int stop;
    auto counts = queue_stress::conserve(
        {4, 5000, 3}, [&](int, void* item, const queue_stress::Take&) { linked_queue_push_ex(queue.q, item); },
        [&](int, const queue_stress::Take& take) { take(linked_queue_pop_ex(queue.q)); },
        [&]
        {
            // One marker for each of the three consumers: a consumer wakes from at most one
            // blocked pop, then sees that the run is over and leaves. Markers nobody took are
            // popped by the Queue's destructor.
            for (int k = 0; k < 3; ++k)
            {
                linked_queue_push_ex(queue.q, &stop);
            }
        });
    EXPECT_THAT(counts, testing::Each(1));
}
