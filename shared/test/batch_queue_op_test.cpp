// Tests of the batch queue: limits and counters, one agent drained at a time in arrival
// order, drops and frees disposing items, a blocking drain woken by an enqueue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <shared/batch_queue_op.h>

#include "queue_stress.h"

namespace
{
// An item that knows its size.
struct Event
{
    size_t bytes;
};

size_t event_bytes(const void* item)
{
    return static_cast<const Event*>(item)->bytes;
}

std::vector<void*> g_disposed;
void record_dispose(void* item)
{
    g_disposed.push_back(item);
}

void collect(void* item, void* data)
{
    static_cast<std::vector<void*>*>(data)->push_back(item);
}

timespec past()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec -= 1;
    return t;
}

struct Queue
{
    batch_queue* q;
    explicit Queue(size_t capacity = 0)
        : q(batch_queue_init(capacity))
    {
        g_disposed.clear();
    }
    ~Queue() { batch_queue_free(q); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // One drain: the agent served and its items.
    std::pair<std::string, std::vector<void*>> drain()
    {
        std::vector<void*> items;
        const char* key = nullptr;
        timespec deadline = past();
        size_t n = batch_queue_drain_next_ex(q, &deadline, collect, &items, &key);
        EXPECT_EQ(n, items.size());
        return {key && n ? key : "", items};
    }
};

Event ev[8] = {{60}, {40}, {1}, {101}, {10}, {10}, {10}, {10}};
} // namespace

TEST(BatchQueue, LimitsRefuseAndRestoreCounters)
{
    {
        Queue queue(3);
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_EQ(batch_queue_enqueue_ex(queue.q, "a", &ev[i]), 0);
        }
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "b", &ev[3]), -ENOSPC);
        EXPECT_EQ(batch_queue_size(queue.q), 3u);
    }
    {
        Queue queue;
        batch_queue_set_agent_max(queue.q, 2);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "a", &ev[0]), 0);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "a", &ev[1]), 0);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "a", &ev[2]), -ENOSPC);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "b", &ev[2]), 0);
        EXPECT_EQ(batch_queue_size(queue.q), 3u);
        EXPECT_EQ(batch_queue_agent_size(queue.q, "a"), 2u);
    }
    {
        Queue queue;
        batch_queue_set_bytes_limit(queue.q, 100);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "a", &ev[0]), 0); // without a measure the limit is off
        batch_queue_set_get_item_bytes(queue.q, event_bytes);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "b", &ev[3]), -ENOSPC); // 101 on an empty budget
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "b", &ev[0]), 0);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "c", &ev[1]), 0);
        EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "c", &ev[2]), -ENOSPC);
        EXPECT_EQ(batch_queue_bytes(queue.q), 100u);
        EXPECT_EQ(batch_queue_size(queue.q), 3u);
    }
}

TEST(BatchQueue, NullArguments)
{
    Queue queue;
    EXPECT_EQ(batch_queue_enqueue_ex(nullptr, "a", &ev[0]), -EINVAL);
    EXPECT_EQ(batch_queue_enqueue_ex(queue.q, nullptr, &ev[0]), -EINVAL);
    EXPECT_EQ(batch_queue_enqueue_ex(queue.q, "a", nullptr), -EINVAL);
    EXPECT_EQ(batch_queue_empty(nullptr), 1);
    EXPECT_EQ(batch_queue_size(nullptr), 0u);
    EXPECT_EQ(batch_queue_drain_next_ex(nullptr, nullptr, collect, nullptr, nullptr), 0u);
    EXPECT_EQ(batch_queue_drain_next_ex(queue.q, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(batch_queue_drop_agent(queue.q, nullptr), 0);
}

TEST(BatchQueue, DrainsOneAgentAtATimeInArrivalOrder)
{
    Queue queue;
    batch_queue_enqueue_ex(queue.q, "A", &ev[0]);
    batch_queue_enqueue_ex(queue.q, "B", &ev[1]);
    batch_queue_enqueue_ex(queue.q, "A", &ev[2]);
    batch_queue_enqueue_ex(queue.q, "C", &ev[3]);
    EXPECT_EQ(batch_queue_ring_size(queue.q), 3u);

    using Batch = std::pair<std::string, std::vector<void*>>;
    EXPECT_EQ(queue.drain(), (Batch {"A", {&ev[0], &ev[2]}}));
    EXPECT_EQ(batch_queue_agent_size(queue.q, "A"), 0u);
    // A drained agent that gets items again joins behind the agents still waiting.
    batch_queue_enqueue_ex(queue.q, "A", &ev[4]);
    EXPECT_EQ(queue.drain(), (Batch {"B", {&ev[1]}}));
    EXPECT_EQ(queue.drain(), (Batch {"C", {&ev[3]}}));
    EXPECT_EQ(queue.drain(), (Batch {"A", {&ev[4]}}));
    EXPECT_EQ(queue.drain(), (Batch {"", {}}));
    EXPECT_EQ(batch_queue_empty(queue.q), 1);
    EXPECT_EQ(batch_queue_size(queue.q), 0u);
    EXPECT_EQ(queue.q->slots.count, 3u);
}

TEST(BatchQueue, DropDisposesPendingItemsAndForgetsTheAgent)
{
    Queue queue;
    batch_queue_set_dispose(queue.q, record_dispose);
    batch_queue_set_get_item_bytes(queue.q, event_bytes);
    batch_queue_enqueue_ex(queue.q, "B", &ev[0]);
    for (int i = 4; i < 7; ++i)
    {
        batch_queue_enqueue_ex(queue.q, "A", &ev[i]);
    }
    batch_queue_enqueue_ex(queue.q, "C", &ev[1]);

    EXPECT_EQ(batch_queue_drop_agent(queue.q, "A"), 1);
    EXPECT_EQ(g_disposed, (std::vector<void*> {&ev[4], &ev[5], &ev[6]}));
    EXPECT_EQ(batch_queue_size(queue.q), 2u);
    EXPECT_EQ(batch_queue_bytes(queue.q), 100u);
    EXPECT_EQ(batch_queue_ring_size(queue.q), 2u);
    EXPECT_EQ(batch_queue_drop_agent(queue.q, "A"), 0);

    batch_queue_enqueue_ex(queue.q, "A", &ev[7]);
    EXPECT_EQ(batch_queue_agent_size(queue.q, "A"), 1u);
    EXPECT_EQ(queue.drain().first, "B");
    EXPECT_EQ(queue.drain().first, "C");
    EXPECT_EQ(queue.drain().first, "A");
    EXPECT_EQ(batch_queue_bytes(queue.q), 0u);
}

TEST(BatchQueue, DropOfTheOnlyOrMiddleSlotKeepsTheRing)
{
    for (const char* dropped : {"A", "B", "C"})
    {
        Queue queue;
        for (const char* agent : {"A", "B", "C"})
        {
            batch_queue_enqueue_ex(queue.q, agent, &ev[0]);
        }
        batch_queue_drop_agent(queue.q, dropped);
        std::vector<std::string> served;
        for (int i = 0; i < 3; ++i)
        {
            served.push_back(queue.drain().first);
        }
        std::vector<std::string> expected;
        for (const char* agent : {"A", "B", "C"})
        {
            if (std::string(agent) != dropped)
            {
                expected.push_back(agent);
            }
        }
        expected.push_back("");
        EXPECT_EQ(served, expected) << dropped;
    }
    Queue queue;
    batch_queue_enqueue_ex(queue.q, "A", &ev[0]);
    batch_queue_drop_agent(queue.q, "A");
    EXPECT_EQ(batch_queue_empty(queue.q), 1);
    EXPECT_EQ(queue.drain().first, "");
}

TEST(BatchQueue, FreeDisposesWhatIsPending)
{
    batch_queue* q = batch_queue_init(0);
    g_disposed.clear();
    batch_queue_set_dispose(q, record_dispose);
    batch_queue_enqueue_ex(q, "A", &ev[0]);
    batch_queue_enqueue_ex(q, "B", &ev[1]);
    batch_queue_enqueue_ex(q, "A", &ev[2]);
    batch_queue_free(q);
    EXPECT_THAT(g_disposed, testing::UnorderedElementsAre(&ev[0], &ev[1], &ev[2]));
}

TEST(BatchQueue, BlockingDrainWakesOnEnqueue)
{
    Queue queue;
    std::vector<void*> items;
    std::thread drainer([&] { batch_queue_drain_next_ex(queue.q, nullptr, collect, &items, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    batch_queue_enqueue_ex(queue.q, "A", &ev[0]);
    drainer.join();
    EXPECT_EQ(items, std::vector<void*> {&ev[0]});
}

namespace
{
std::atomic<const queue_stress::Take*> g_take {nullptr};
void take_item(void* item, void*)
{
    (*g_take.load())(item);
}
} // namespace

TEST(BatchQueue, ConcurrentAgentsUnderLimitsConserveItems)
{
    Queue queue(64);
    batch_queue_set_agent_max(queue.q, 8);
    batch_queue_set_bytes_limit(queue.q, 200);
    batch_queue_set_get_item_bytes(queue.q, [](const void*) -> size_t { return 5; });
    // Items of dropped agents come out through dispose.
    batch_queue_set_dispose(queue.q, [](void* item) { take_item(item, nullptr); });

    auto counts = queue_stress::conserve(
        {4, 3000, 3},
        [&](int producer, void* item, const queue_stress::Take& take)
        {
            g_take = &take;
            auto n = reinterpret_cast<uintptr_t>(item) / sizeof(int);
            std::string agent = "agent-" + std::to_string(n % 7);
            // Refused items stay ours: retry until there is room.
            while (batch_queue_enqueue_ex(queue.q, agent.c_str(), item) == -ENOSPC)
            {
                std::this_thread::yield();
            }
            if (producer == 0 && n % 101 == 0)
            {
                batch_queue_drop_agent(queue.q, agent.c_str());
            }
        },
        [&](int, const queue_stress::Take&)
        {
            timespec deadline {};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 5000000L;
            if (deadline.tv_nsec >= 1000000000L)
            {
                ++deadline.tv_sec;
                deadline.tv_nsec -= 1000000000L;
            }
            batch_queue_drain_next_ex(queue.q, &deadline, take_item, nullptr, nullptr);
        });
    EXPECT_THAT(counts, testing::Each(1));
    EXPECT_EQ(batch_queue_size(queue.q), 0u);
    EXPECT_EQ(batch_queue_bytes(queue.q), 0u);
    EXPECT_EQ(batch_queue_empty(queue.q), 1);
}
