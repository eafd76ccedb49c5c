// Tests of the byte queue: its maximum, memory following the content, shrinking, wrapped
// content, a random run against a plain byte sequence, blocking writers and readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <shared/bqueue_op.h>

#include "queue_stress.h"

namespace
{
// Owns one bqueue for the length of a test. Copying is deleted because two owners would destroy
// the same queue twice. The helpers turn the byte calls into strings, so an empty string means
// nothing was read.
struct Queue
{
    bqueue* q;
    Queue(size_t max_length, int flags)
        : q(bqueue_init(max_length, flags))
    {
    }
    ~Queue() { bqueue_destroy(q); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    int push(const std::string& bytes, unsigned int flags = 0) { return bqueue_push(q, bytes.data(), bytes.size(), flags); }
    std::string pop(size_t count)
    {
        std::string out(count, '\0');
        // The pop writes into the full-sized buffer first; its return value then cuts the string
        // to the bytes really delivered.
        out.resize(bqueue_pop(q, out.data(), count, 0));
        return out;
    }
    std::string peek(size_t count)
    {
        std::string out(count, '\0');
        out.resize(bqueue_peek(q, out.data(), count, 0));
        return out;
    }
};
} // namespace

TEST(ByteQueue, InitNeedsRoomForOneByte)
{
    EXPECT_EQ(bqueue_init(0, 0), nullptr);
    EXPECT_EQ(bqueue_init(1, 0), nullptr);
    // One byte of the maximum stays unused, so 2 is the smallest maximum that holds anything, and
    // it holds one byte.
    Queue queue(2, 0);
    EXPECT_EQ(queue.push("a"), 0);
    EXPECT_EQ(queue.push("b"), -1);
    EXPECT_EQ(queue.pop(5), "a");
}

TEST(ByteQueue, MaximumIsNeverReached)
{
    Queue queue(10, 0);
    EXPECT_EQ(queue.push(std::string(10, 'x')), -1);
    // Ten bytes can't fit under a maximum of 10 even in an empty queue, so the blocking push must
    // fail at once instead of waiting forever.
    EXPECT_EQ(queue.push(std::string(10, 'x'), BQ_BLOCK), -1);
    EXPECT_EQ(queue.push("123456789"), 0);
    EXPECT_EQ(queue.push("a"), -1);
    EXPECT_EQ(queue.pop(4), "1234");
    // Nine bytes less the four popped leave five; four more make nine again, the most that a
    // maximum of 10 admits.
    EXPECT_EQ(queue.push("abcd"), 0);
    EXPECT_EQ(bqueue_used(queue.q), 9u);
    EXPECT_EQ(queue.pop(100), "56789abcd");
}

TEST(ByteQueue, MemoryFollowsTheContent)
{
    Queue queue(100, 0);
    // No memory is held until a push brings content, and an empty push succeeds without
    // allocating.
    EXPECT_EQ(queue.q->memory, nullptr);
    EXPECT_EQ(queue.pop(1), "");
    EXPECT_EQ(queue.peek(1), "");
    EXPECT_EQ(queue.push(""), 0);
    EXPECT_EQ(queue.q->memory, nullptr);

    queue.push("hello");
    // Five bytes of content plus the one unused byte.
    EXPECT_EQ(queue.q->length, 6u);
    EXPECT_EQ(queue.pop(50), "hello");
    EXPECT_EQ(queue.q->memory, nullptr);
    EXPECT_EQ(queue.q->length, 0u);

    queue.push("again");
    EXPECT_EQ(queue.peek(3), "aga");
    EXPECT_EQ(bqueue_drop(queue.q, 3), 0);
    // A drop is all or nothing: with only "in" left, dropping three is refused and both bytes stay
    // for the next pop.
    EXPECT_EQ(bqueue_drop(queue.q, 3), -1);
    EXPECT_EQ(queue.pop(10), "in");
    EXPECT_EQ(bqueue_drop(queue.q, 0), 0);

    queue.push("abc");
    EXPECT_EQ(bqueue_clear(queue.q), 0);
    EXPECT_EQ(bqueue_used(queue.q), 0u);
    EXPECT_EQ(queue.q->memory, nullptr);
}

TEST(ByteQueue, ShrinksByHalvesOnlyWithTheFlag)
{
    for (int flags : {0, BQ_SHRINK})
    {
        Queue queue(2000, flags);
        queue.push(std::string(999, 'x'));
        // 999 bytes and the spare one make 1000. Popping 500 leaves 499, which need 500, exactly
        // half, so the flagged queue halves and the other keeps its size.
        ASSERT_EQ(queue.q->length, 1000u);
        queue.pop(500);
        EXPECT_EQ(queue.q->length, flags ? 500u : 1000u) << flags;
        EXPECT_EQ(bqueue_used(queue.q), 499u);
    }
}

TEST(ByteQueue, WrappedContentSurvivesGrowthAndShrink)
{
    // Growth by less than the wrapped part, then by more.
    Queue grown(100, 0);
    grown.push("0123456789");
    EXPECT_EQ(grown.pop(8), "01234567");
    grown.push("abcdefg");
    // The ring is 11 long. After eight bytes are popped, the next seven start at index 10 and
    // wrap, putting the tail at 6, behind the head at 8.
    ASSERT_LT(grown.q->tail, grown.q->head);
    grown.push("hi");
    // Eleven bytes need a length of 12. The ring grows by one while six bytes lie wrapped at its
    // front, so they can't all move into the new space.
    EXPECT_EQ(grown.q->length, 12u);
    grown.push("jklmnopqrstuvwxyz");
    EXPECT_EQ(grown.pop(3), "89a");
    EXPECT_EQ(grown.pop(20), "bcdefghijklmnopqrstu");
    EXPECT_EQ(grown.pop(10), "vwxyz");

    Queue shrunk(100, BQ_SHRINK);
    shrunk.push("0123456789");
    EXPECT_EQ(shrunk.pop(3), "012");
    shrunk.push("abc");
    // Ten bytes again fill a ring of 11: head at 3, tail wrapped to 2.
    ASSERT_LT(shrunk.q->tail, shrunk.q->head);
    EXPECT_EQ(shrunk.pop(6), "345678");
    // Four bytes remain and need five places, which fit in half of 11 rounded down. The shrink
    // must keep "9" and the wrapped "abc" in order.
    EXPECT_EQ(shrunk.q->length, 5u);
    EXPECT_EQ(shrunk.pop(10), "9abc");
}

// Runs the same random pushes, pops, peeks and drops on the queue and on a deque, comparing
// results and state after every step.
TEST(ByteQueue, MatchesAPlainByteSequenceUnderRandomUse)
{
    for (int flags : {0, BQ_SHRINK})
    {
        Queue queue(300, flags);
        std::deque<char> model;
        // A fixed seed for each flag value makes a failing step repeatable.
        std::mt19937 rng(11 + flags);
        // Bytes are numbered in sequence, wrapping at the range of a char, so a lost or misplaced
        // byte shows up in a comparison.
        char next = 0;
        for (int step = 0; step < 20000; ++step)
        {
            size_t count = rng() % 120;
            switch (rng() % 4)
            {
                case 0:
                {
                    std::string bytes(count, '\0');
                    for (char& b : bytes)
                    {
                        b = next++;
                    }
                    // Strictly less: a total of 299 is accepted, 300 is refused.
                    bool fits = model.size() + count < 300;
                    ASSERT_EQ(queue.push(bytes), fits ? 0 : -1);
                    if (fits)
                    {
                        model.insert(model.end(), bytes.begin(), bytes.end());
                    }
                    else
                    {
                        // A refused push stored nothing, so its numbers are taken back and the
                        // accepted bytes stay consecutive.
                        next = static_cast<char>(next - count);
                    }
                    break;
                }
                case 1:
                case 2:
                {
                    std::string expected(model.begin(), model.begin() + std::min(count, model.size()));
                    bool pop = rng() % 2;
                    ASSERT_EQ(pop ? queue.pop(count) : queue.peek(count), expected) << step;
                    if (pop)
                    {
                        model.erase(model.begin(), model.begin() + expected.size());
                    }
                    break;
                }
                default:
                {
                    bool enough = model.size() >= count;
                    ASSERT_EQ(bqueue_drop(queue.q, count), enough ? 0 : -1);
                    if (enough)
                    {
                        model.erase(model.begin(), model.begin() + count);
                    }
                }
            }
            ASSERT_EQ(bqueue_used(queue.q), model.size());
            // Memory must be released whenever the queue runs empty, whichever call emptied it.
            ASSERT_EQ(queue.q->memory == nullptr, model.empty());
            ASSERT_LE(queue.q->length, 300u);
        }
    }
}

TEST(ByteQueue, ClearWakesAWaitingWriter)
{
    Queue queue(10, 0);
    queue.push("123456789");
    // 1 is neither success nor failure of a push, so it means that the writer has not returned
    // yet.
    std::atomic<int> result {1};
    // Nine bytes are held and three more would make twelve, so this push has to wait for room.
    std::thread writer([&] { result = queue.push("abc", BQ_BLOCK); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 1);
    bqueue_clear(queue.q);
    writer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(queue.pop(10), "abc");
}

TEST(ByteQueue, BlockingWritersAndReaderConserveRecords)
{
    // Records are item pointers; each push is whole, so one reader can cut the stream back.
    Queue queue(64, BQ_SHRINK);
    // Bytes popped but not yet a whole pointer; they wait here for the rest to arrive.
    std::string pending;
    std::atomic<bool> peeking {true};
    std::thread peeker(
        [&]
        {
            char byte;
            while (peeking)
            {
                // Peeking must leave the bytes in place; if it took any, the reader's record
                // boundaries would shift.
                bqueue_peek(queue.q, &byte, 1, BQ_BLOCK);
            }
        });
    auto counts = queue_stress::conserve(
        {4, 3000, 1},
        [&](int, void* item, const queue_stress::Take&)
        { ASSERT_EQ(bqueue_push(queue.q, &item, sizeof(item), BQ_BLOCK), 0); },
        [&](int, const queue_stress::Take& take)
        {
            char buffer[40];
            pending.append(buffer, bqueue_pop(queue.q, buffer, sizeof(buffer), BQ_BLOCK));
            // Rounds down to whole pointers. With 8-byte pointers, 45 pending bytes give 40, so
            // five items are taken and five bytes stay.
            size_t whole = pending.size() / sizeof(void*) * sizeof(void*);
            for (size_t at = 0; at < whole; at += sizeof(void*))
            {
                void* item;
                // Copied out because the bytes in the string need not be aligned for a pointer.
                memcpy(&item, pending.data() + at, sizeof(item));
                take(item);
            }
            pending.erase(0, whole);
        },
        [&]
        {
            void* stop = nullptr;
            bqueue_push(queue.q, &stop, sizeof(stop), BQ_BLOCK);
        });
    // Each item has to arrive exactly once, neither lost nor doubled.
    EXPECT_THAT(counts, testing::Each(1));
    peeking = false;
    void* stop = nullptr;
    // The peeker may be waiting on an empty queue. These bytes let its peek return, after which it
    // sees the cleared flag and ends.
    bqueue_push(queue.q, &stop, sizeof(stop), BQ_BLOCK);
    peeker.join();
}
