// Tests of a channel queue's room: the bounds in lines and bytes, a batch larger
// than the bytes bound, writers held at the bound and woken once it has drained.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <base/fastqueue/stdqueue.hpp>

#include "queueRoom.hpp"

using streamlog::ChannelState;
using streamlog::LineBatch;
using streamlog::QueueRoom;

namespace
{
constexpr uint64_t LINES = 8192;
constexpr uint64_t BYTES = 1000;

// A batch of one line, `bytes` long with its '\n', that starts with its number.
LineBatch numbered(int number, std::size_t bytes)
{
    auto text = std::to_string(number) + " ";
    text.resize(bytes - 1, 'x');
    return LineBatch::of(text);
}

int numberOf(const LineBatch& batch)
{
    return std::stoi(batch.text);
}

struct Room
{
    QueueRoom room {LINES, BYTES};
    fastqueue::StdQueue<LineBatch> queue {static_cast<int>(LINES)};
    std::atomic<ChannelState> state {ChannelState::Active};

    bool tryPush(LineBatch batch) { return room.tryPush(queue, batch); }

    // Takes the next batch out as the channel's worker does.
    LineBatch take()
    {
        LineBatch batch;
        EXPECT_TRUE(queue.tryPop(batch));
        room.taken(&batch, 1);
        return batch;
    }
};
} // namespace

TEST(QueueRoom, TakesWhatFitsUnderBothBoundsAndALargerBatchOnceHalfDrained)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> queued;
        std::size_t bytes;
        bool fits;
    };
    const std::vector<Case> cases {
        {"up to the bound", {500, 400}, 100, true},
        {"past the bound", {500, 450}, 100, false},
        {"larger than the bound, empty queue", {}, 5000, true},
        {"larger than the bound, above half", {501}, 5000, false},
        {"larger than the bound, at half", {500}, 5000, true},
        {"past the bound, at half", {500}, 600, true},
    };
    for (const auto& c : cases)
    {
        Room room;
        for (std::size_t i = 0; i < c.queued.size(); ++i)
        {
            ASSERT_TRUE(room.tryPush(numbered(static_cast<int>(i), c.queued[i]))) << c.name;
        }
        auto batch = numbered(99, c.bytes);
        EXPECT_EQ(room.room.tryPush(room.queue, batch), c.fits) << c.name;
        // A refused batch stays with the caller, whole.
        EXPECT_EQ(batch.text.size(), c.fits ? 0 : c.bytes) << c.name;
    }
}

TEST(QueueRoom, TheLinesBoundHoldsWhateverTheBytes)
{
    QueueRoom room {LINES, 1ULL << 40};
    fastqueue::StdQueue<LineBatch> queue {static_cast<int>(LINES)};
    LineBatch many;
    for (uint64_t i = 0; i < LINES; ++i)
    {
        many.add("a");
    }
    ASSERT_TRUE(room.tryPush(queue, many));
    auto one = LineBatch::of("b");
    EXPECT_FALSE(room.tryPush(queue, one));
    LineBatch taken;
    ASSERT_TRUE(queue.tryPop(taken));
    room.taken(&taken, 1);
    EXPECT_TRUE(room.tryPush(queue, one));
}

// Writers far past the bytes bound are held and let go as the worker takes
// batches: every batch arrives, each writer's in its order, and the backlog never
// passes the bound.
TEST(QueueRoom, WritersHeldAtTheBytesBoundLoseNothingAndKeepTheirOrder)
{
    Room room;
    constexpr int WRITERS = 3;
    constexpr int EACH = 2000;
    constexpr std::size_t SIZE = 90;
    std::atomic<uint64_t> pushedBytes {0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
    {
        writers.emplace_back(
            [&, w]
            {
                for (int i = 0; i < EACH; ++i)
                {
                    auto batch = numbered(w * EACH + i, SIZE);
                    if (!room.room.tryPush(room.queue, batch) && !room.room.push(room.queue, batch, room.state))
                    {
                        return;
                    }
                    pushedBytes += SIZE;
                }
            });
    }
    std::vector<int> next(WRITERS, 0);
    int64_t takenBytes = 0;
    int64_t mostQueued = 0;
    int misordered = 0;
    for (int received = 0; received < WRITERS * EACH; ++received)
    {
        // Pushed counts after the push, taken before the room hears of it: never more than is queued.
        mostQueued = std::max(mostQueued, static_cast<int64_t>(pushedBytes.load()) - takenBytes);
        LineBatch batch;
        if (!room.queue.waitPop(batch, 1'000'000))
        {
            ADD_FAILURE() << "a writer stayed held with room";
            room.state = ChannelState::Stopping;
            break;
        }
        takenBytes += static_cast<int64_t>(batch.bytes());
        room.room.taken(&batch, 1);
        const auto number = numberOf(batch);
        misordered += number % EACH == next[number / EACH]++ ? 0 : 1;
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    EXPECT_EQ(misordered, 0);
    EXPECT_EQ(next, std::vector<int>(WRITERS, EACH));
    EXPECT_LE(mostQueued, static_cast<int64_t>(BYTES));
    EXPECT_GT(room.room.wakeUps(), 0u) << "no writer was held";
}

// A writer held at the bound is woken once the queue is down to half of it, not
// at each batch taken before; with nobody waiting, a take wakes nobody.
TEST(QueueRoom, AHeldWriterIsWokenOnceTheQueueIsHalfDrained)
{
    Room room;
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(room.tryPush(numbered(i, 100)));
    }
    // Fits only at half the bound: its own tries while it waits do not let it in earlier.
    std::atomic<bool> pushed {false};
    std::thread writer(
        [&]
        {
            auto batch = numbered(10, 600);
            pushed = room.room.push(room.queue, batch, room.state);
        });
    // Once a wake-up is counted, the writer is among the waiters.
    while (room.room.wakeUps() == 0)
    {
        room.room.wake();
        std::this_thread::yield();
    }
    const auto counted = room.room.wakeUps();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(numberOf(room.take()), i);
        EXPECT_EQ(room.room.wakeUps(), counted) << "woken with " << (9 - i) * 100 << " bytes queued";
    }
    EXPECT_EQ(numberOf(room.take()), 4);
    EXPECT_EQ(room.room.wakeUps(), counted + 1);
    writer.join();
    EXPECT_TRUE(pushed);
    for (int i = 5; i <= 10; ++i)
    {
        EXPECT_EQ(numberOf(room.take()), i);
    }
    EXPECT_EQ(room.room.wakeUps(), counted + 1);
}

// A waiting writer gives up when the channel stops or its caller gives up; the batch stays with it.
TEST(QueueRoom, AHeldWriterGivesUpOnAStopOrWhenTold)
{
    for (const bool stop : {true, false})
    {
        Room room;
        ASSERT_TRUE(room.tryPush(numbered(0, 1000)));
        std::atomic<bool> giveUp {false};
        auto batch = numbered(1, 100);
        std::thread writer([&] { EXPECT_FALSE(room.room.push(room.queue, batch, room.state, &giveUp)); });
        while (room.room.wakeUps() == 0)
        {
            room.room.wake();
            std::this_thread::yield();
        }
        if (stop)
        {
            room.state = ChannelState::Stopping;
        }
        else
        {
            giveUp = true;
        }
        room.room.wake();
        writer.join();
        EXPECT_EQ(numberOf(batch), 1);
    }
}
