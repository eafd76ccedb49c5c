// Tests of the keyed queue: duplicates and full queues refused, upserts and updates,
// deletes anywhere, pops with or without the key callback, blocking calls, the free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <shared/indexed_queue_op.h>

#include "queue_stress.h"

namespace
{
// An item that carries its own key, for the key callback.
struct Message
{
    std::string agent;
};

// The returned pointer refers to the item's own string, so it is valid only while the item lives
// and its agent is unchanged.
const char* message_key(void* item)
{
    return static_cast<Message*>(item)->agent.c_str();
}

// Shared by all tests here and filled in order of disposal. The Queue constructor empties it, as
// does the one test that builds its queue by hand.
std::vector<void*> g_disposed;
void record_dispose(void* item)
{
    g_disposed.push_back(item);
}

struct Queue
{
    indexed_queue* q;
    explicit Queue(size_t max_size = 0, bool with_key = true)
        : q(indexed_queue_init(max_size))
    {
        // Creating a second Queue within a test wipes the record too, so checks on the first one's
        // disposals have to come before it.
        g_disposed.clear();
        indexed_queue_set_dispose(q, record_dispose);
        if (with_key)
        {
            indexed_queue_set_get_key(q, message_key);
        }
    }
    ~Queue()
    {
        // indexed_queue_free disposes whatever is still queued. Taking the callback off first
        // keeps leftovers of one test out of g_disposed.
        indexed_queue_set_dispose(q, nullptr);
        indexed_queue_free(q);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Drains the queue up to the first null, so the result shows the queue order and the queue is
    // empty afterwards.
    std::vector<void*> pop_all()
    {
        std::vector<void*> items;
        while (void* item = indexed_queue_pop(q))
        {
            items.push_back(item);
        }
        return items;
    }
};

// Builds an absolute CLOCK_REALTIME time, because the timed pop takes a deadline, not a duration.
// A negative ms gives a time already past.
timespec in_ms(long ms)
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    long ns = t.tv_nsec + ms * 1000000L;
    t.tv_sec += ns / 1000000000L;
    t.tv_nsec = ns % 1000000000L;
    // Division truncates toward zero, so a negative sum leaves a negative remainder. For ms -1000
    // at 250000000 ns, ns is -750000000 and the quotient 0; adding a second here gives 250000000
    // ns, one second earlier.
    if (t.tv_nsec < 0)
    {
        t.tv_nsec += 1000000000L;
        --t.tv_sec;
    }
    return t;
}

// a2 and c2 carry the same keys as a and c but are other objects, so comparing pointers shows
// which one the queue holds.
Message a {"a"}, b {"b"}, c {"c"}, a2 {"a"}, c2 {"c"};
} // namespace

TEST(IndexedQueue, PushRefusesDuplicatesFullQueuesAndNulls)
{
    Queue queue(2);
    EXPECT_EQ(indexed_queue_push(queue.q, "a", &a), 0);
    // A duplicate key is refused, not replaced: the get that follows still finds the first item.
    EXPECT_EQ(indexed_queue_push(queue.q, "a", &a2), -1);
    EXPECT_EQ(indexed_queue_get(queue.q, "a"), &a);
    EXPECT_EQ(indexed_queue_push(queue.q, "b", &b), 0);
    EXPECT_EQ(indexed_queue_full(queue.q), 1);
    EXPECT_EQ(indexed_queue_push(queue.q, "c", &c), -1);
    EXPECT_EQ(indexed_queue_size(queue.q), 2u);
    EXPECT_EQ(indexed_queue_push(queue.q, nullptr, &c), -1);
    EXPECT_EQ(indexed_queue_push(queue.q, "c", nullptr), -1);
    EXPECT_EQ(indexed_queue_push_ex(nullptr, "c", &c), -1);
    // Refused items are not disposed; they remain the caller's to release. This has to be checked
    // before the next Queue clears the record.
    EXPECT_TRUE(g_disposed.empty());

    // A limit of 0 means unbounded, so the queue does not report full even with 100 entries.
    Queue unbounded(0);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(indexed_queue_push(unbounded.q, std::to_string(i).c_str(), &a), 0);
    }
    EXPECT_EQ(indexed_queue_full(unbounded.q), 0);
    // Each entry holds the item a, for which the callback would report the key "a", though the
    // entries are filed under "0" to "99". The pops run without it.
    indexed_queue_set_get_key(unbounded.q, nullptr);
    unbounded.pop_all();

    EXPECT_EQ(indexed_queue_empty(nullptr), 1);
    EXPECT_EQ(indexed_queue_full(nullptr), 0);
}

TEST(IndexedQueue, UpsertReplacesInPlaceAndUpdateHandsBackTheOldItem)
{
    Queue queue;
    for (Message* m : {&a, &b, &c})
    {
        indexed_queue_push_ex(queue.q, m->agent.c_str(), m);
    }
    // Replacing returns 1 and disposes the old item, but the entry keeps its place: a2 is still at
    // the head when the queue is drained below.
    EXPECT_EQ(indexed_queue_upsert_ex(queue.q, "a", &a2), 1);
    EXPECT_EQ(g_disposed, std::vector<void*> {&a});
    // The very item already queued is kept, not disposed.
    EXPECT_EQ(indexed_queue_upsert(queue.q, "a", &a2), 0);
    EXPECT_EQ(g_disposed.size(), 1u);

    // Unlike upsert, update disposes nothing and hands the old item to the caller. An unknown key
    // gives null and adds no entry, so the size stays 3.
    EXPECT_EQ(indexed_queue_update_ex(queue.q, "c", &c2), &c);
    EXPECT_EQ(indexed_queue_update_ex(queue.q, "x", &c), nullptr);
    // When the item is the one already queued, the returned pointer is still in the queue, so a
    // caller must compare before releasing it.
    EXPECT_EQ(indexed_queue_update(queue.q, "c", &c2), &c2);
    EXPECT_EQ(g_disposed.size(), 1u);
    EXPECT_EQ(indexed_queue_size(queue.q), 3u);

    Message d {"d"};
    EXPECT_EQ(indexed_queue_upsert_ex(queue.q, "d", &d), 0);
    EXPECT_EQ(indexed_queue_peek_ex(queue.q), &a2);
    EXPECT_EQ(indexed_queue_peek(queue.q), &a2);
    EXPECT_EQ(queue.pop_all(), (std::vector<void*> {&a2, &b, &c2, &d}));
    // The list and the key index must empty together; a leftover index entry would make a later
    // push of that key look like a duplicate.
    EXPECT_EQ(rbtree_size(queue.q->index), 0u);
}

TEST(IndexedQueue, DeleteUnlinksAnyPosition)
{
    // Covers the head, the middle and the tail, since each needs different links and end pointers
    // repaired.
    for (const char* deleted : {"a", "b", "c"})
    {
        Queue queue;
        std::vector<void*> expected;
        for (Message* m : {&a, &b, &c})
        {
            indexed_queue_push(queue.q, m->agent.c_str(), m);
            if (m->agent != deleted)
            {
                expected.push_back(m);
            }
        }
        EXPECT_EQ(indexed_queue_delete_ex(queue.q, deleted), 1);
        // The second delete finds nothing, and the single disposal checked next shows that the
        // item was not released twice.
        EXPECT_EQ(indexed_queue_delete_ex(queue.q, deleted), 0);
        EXPECT_EQ(g_disposed.size(), 1u);
        EXPECT_EQ(indexed_queue_size(queue.q), 2u);
        EXPECT_EQ(indexed_queue_get_ex(queue.q, deleted), nullptr);
        EXPECT_EQ(queue.pop_all(), expected) << deleted;
    }
}

TEST(IndexedQueue, PopsRemoveTheRightEntryWithOrWithoutKeyCallback)
{
    struct Case
    {
        const char* name;
        const char* (*get_key)(void*);
    };
    // These two callbacks return a key that does not match the node or no key at all; pops have to
    // work without relying on either.
    const char* (*wrong_key)(void*) = [](void*) -> const char* { return "b"; };
    const char* (*no_key)(void*) = [](void*) -> const char* { return nullptr; };
    for (const Case& test : std::vector<Case> {
             {"callback", message_key}, {"none", nullptr}, {"wrong key", wrong_key}, {"null key", no_key}})
    {
        Queue queue(0, false);
        indexed_queue_set_get_key(queue.q, test.get_key);
        // The same item under two keys: a pop must drop the entry of the node it takes.
        indexed_queue_push(queue.q, "z", &b);
        // Both nodes hold b, so even message_key answers "b" for the node filed under "z". A pop
        // trusting that answer would drop the entry "b" and leave a stale "z".
        indexed_queue_push(queue.q, "b", &b);
        indexed_queue_push(queue.q, "a", &a);
        EXPECT_EQ(indexed_queue_pop(queue.q), &b) << test.name;
        EXPECT_EQ(indexed_queue_get(queue.q, "z"), nullptr) << test.name;
        EXPECT_EQ(indexed_queue_get(queue.q, "b"), &b) << test.name;
        EXPECT_EQ(indexed_queue_delete(queue.q, "b"), 1) << test.name;
        // With the wrong-key callback this pop is told "b", which is already deleted; the entry
        // "a" must still leave the index, as the final size shows.
        EXPECT_EQ(indexed_queue_pop(queue.q), &a) << test.name;
        EXPECT_EQ(indexed_queue_pop(queue.q), nullptr) << test.name;
        EXPECT_EQ(rbtree_size(queue.q->index), 0u) << test.name;
    }
}

TEST(IndexedQueue, BlockingCallsWaitForRoomOrItems)
{
    Queue queue(2);
    // A deadline one second in the past makes the pop on an empty queue return at once; the 20 ms
    // one makes it wait and then give up.
    timespec past = in_ms(-1000);
    EXPECT_EQ(indexed_queue_pop_ex_timedwait(queue.q, &past), nullptr);
    timespec soon = in_ms(20);
    EXPECT_EQ(indexed_queue_pop_ex_timedwait(queue.q, &soon), nullptr);

    indexed_queue_push_ex(queue.q, "a", &a);
    indexed_queue_push_ex(queue.q, "b", &b);
    std::atomic<bool> pushed {false};
    // Both places are taken, so the producer must block inside indexed_queue_push_ex until
    // something leaves the queue.
    std::thread producer(
        [&]
        {
            EXPECT_EQ(indexed_queue_push_ex(queue.q, "c", &c), 0);
            pushed = true;
        });
    // Gives the producer time to reach the wait. If the thread starts late the next check still
    // passes, so a slow machine cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pushed.load());
    // Deleting makes room just as a pop does and must wake the waiting producer, or the join below
    // would hang.
    EXPECT_EQ(indexed_queue_delete_ex(queue.q, "b"), 1);
    producer.join();
    EXPECT_EQ(indexed_queue_pop_ex(queue.q), &a);
    // An item that is already there is returned even though the deadline has passed.
    EXPECT_EQ(indexed_queue_pop_ex_timedwait(queue.q, &past), &c);
}

TEST(IndexedQueue, FreeDisposesQueuedItems)
{
    // Uses a bare queue because the Queue wrapper removes the dispose callback before freeing.
    indexed_queue* q = indexed_queue_init(0);
    g_disposed.clear();
    indexed_queue_set_dispose(q, record_dispose);
    indexed_queue_push(q, "b", &b);
    indexed_queue_push(q, "a", &a);
    indexed_queue_free(q);
    // Items are disposed in queue order, b before a, not in key order.
    EXPECT_EQ(g_disposed, (std::vector<void*> {&b, &a}));
    indexed_queue_free(nullptr);
}

TEST(IndexedQueue, BoundedProducersAndConsumersConserveItems)
{
    // No key callback: the items are numbers carried in pointers, so message_key would dereference
    // an invalid address.
    Queue queue(16, false);
    auto counts = queue_stress::conserve(
        {4, 2000, 3},
        [&](int producer, void* item, const queue_stress::Take&)
        {
            // Producer number plus item value makes each key unique. Any result but 0 would mean
            // that a key was still indexed and its item replaced.
            std::string key = std::to_string(producer) + ":" + std::to_string(reinterpret_cast<uintptr_t>(item));
            ASSERT_EQ(indexed_queue_upsert_ex(queue.q, key.c_str(), item), 0);
        },
        [&](int, const queue_stress::Take& take)
        {
            // A short deadline brings a consumer back when the queue is empty, so it cannot stay
            // blocked after the last item.
            timespec deadline = in_ms(10);
            if (void* got = indexed_queue_pop_ex_timedwait(queue.q, &deadline))
            {
                take(got);
            }
        });
    // A count of 0 would be a lost item and 2 one handed out twice.
    EXPECT_THAT(counts, testing::Each(1));
    EXPECT_EQ(indexed_queue_size(queue.q), 0u);
    EXPECT_EQ(rbtree_size(queue.q->index), 0u);
    EXPECT_TRUE(g_disposed.empty());
}
