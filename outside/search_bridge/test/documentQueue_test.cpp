// Tests of DocumentQueue: byte budgets, moves and a bulk thread taking while workers push.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <search_bridge/indexerConnectorException.hpp>

#include "documentQueue.hpp"

namespace search_bridge
{
namespace
{
using namespace std::chrono_literals;

// 40 bytes: index 6, id 10, data 24.
QueuedDocument document(int number)
{
    auto id = std::to_string(number);
    id.insert(0, 10 - id.size(), '0');
    return {"events", id, R"({"payload":"0123456789"})", BulkAction::Create};
}

// The bulk thread's side: everything taken until `done` is set and the queue is empty.
std::vector<QueuedDocument> takeAll(DocumentQueue& queue, const std::atomic<bool>& done, uint64_t maxBytes,
                                    uint64_t& mostUsed)
{
    std::vector<QueuedDocument> taken;
    for (;;)
    {
        mostUsed = std::max(mostUsed, queue.bytes());
        std::vector<QueuedDocument> batch;
        uint64_t batchBytes = 0;
        queue.take(batch, batchBytes, maxBytes);
        queue.release(batchBytes);
        if (batch.empty() && done.load())
        {
            return taken;
        }
        std::move(batch.begin(), batch.end(), std::back_inserter(taken));
        std::this_thread::yield();
    }
}

// The queue moves documents in and out: what is left behind reads as an empty document.
TEST(QueuedDocumentTest, MovedKeepsItsPartsAndLeavesAnEmptyDocument)
{
    auto first = document(7);
    QueuedDocument second(std::move(first));
    EXPECT_EQ(second.index(), "events");
    EXPECT_EQ(second.id(), "0000000007");
    EXPECT_EQ(second.data(), R"({"payload":"0123456789"})");
    EXPECT_EQ(second.bytes(), 40u);
    EXPECT_EQ(first.index(), "");
    EXPECT_EQ(first.id(), "");
    EXPECT_EQ(first.data(), "");
    EXPECT_EQ(first.bytes(), 0u);
    QueuedDocument third;
    third = std::move(second);
    EXPECT_EQ(third.id(), "0000000007");
    EXPECT_EQ(second.data(), "");
}

// Documents made on a worker are taken apart on the bulk thread: each keeps its own text after
// the thread that made it is gone while the others go in any order, and a copy is a document
// of its own.
TEST(QueuedDocumentTest, TextsOutliveTheirThreadAndGoInAnyOrder)
{
    const auto text = [](std::size_t number) { return std::string(1 + number * 7 % 6000, static_cast<char>('a' + number % 26)); };
    constexpr std::size_t kDocuments = 3000;
    std::vector<QueuedDocument> made;
    std::thread([&]
                {
                    for (std::size_t i = 0; i < kDocuments; ++i)
                    {
                        made.emplace_back("events-" + std::to_string(i % 3), std::to_string(i), text(i),
                                          i % 2 == 0 ? BulkAction::Create : BulkAction::Index);
                    }
                })
        .join();
    const auto holds = [&](const QueuedDocument& document, std::size_t i)
    {
        return document.index() == "events-" + std::to_string(i % 3) && document.id() == std::to_string(i)
               && document.data() == text(i);
    };
    const QueuedDocument copy = made[kDocuments / 2];
    for (std::size_t i = 0; i < kDocuments; i += 2)
    {
        made[i] = QueuedDocument();
    }
    for (std::size_t i = 1; i < kDocuments; i += 2)
    {
        ASSERT_TRUE(holds(made[i], i)) << i;
    }
    made.clear();
    EXPECT_TRUE(holds(copy, kDocuments / 2));
    EXPECT_EQ(copy.action(), BulkAction::Create);
    EXPECT_TRUE(copy.plainAction());
}

// A small queue keeps each document's bytes exactly: the refusal shows what is used,
// changes nothing, and the room comes back once the bulk thread releases documents it took.
TEST(DocumentQueue, FullQueueRefusesUntilDocumentsAreTaken)
{
    DocumentQueue queue(100);
    EXPECT_TRUE(queue.tryPush(document(0)));
    EXPECT_TRUE(queue.tryPush(document(1)));
    EXPECT_FALSE(queue.hasRoomFor(40));
    EXPECT_FALSE(queue.tryPush(document(2)));
    EXPECT_EQ(queue.bytes(), 80U);
    try
    {
        queue.push(document(2));
        FAIL() << "a full queue took a document";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_NE(std::string(e.what()).find("(80 of 100 bytes used)"), std::string::npos) << e.what();
    }

    std::vector<QueuedDocument> batch;
    uint64_t batchBytes = 0;
    EXPECT_TRUE(queue.take(batch, batchBytes, 40));
    EXPECT_EQ(batch.size(), 1U);
    EXPECT_FALSE(queue.tryPush(document(3)));
    queue.release(batchBytes);
    EXPECT_EQ(queue.bytes(), 40U);
    EXPECT_TRUE(queue.hasRoomFor(60));
    EXPECT_FALSE(queue.hasRoomFor(61));
    EXPECT_TRUE(queue.tryPush(document(3)));
    EXPECT_EQ(queue.drain(), 2U);
    EXPECT_EQ(queue.bytes(), 0U);
    EXPECT_TRUE(queue.hasRoomFor(100));
}

// Producers that account on slots of their own, against a bulk thread that takes as they
// push: no document is lost or taken twice, and the used bytes never pass the limit.
TEST(DocumentQueue, ConcurrentProducersKeepTheLimitAndLoseNothing)
{
    constexpr uint64_t kLimit = 64 * 1024;
    constexpr int kProducers = 8;
    constexpr int kEach = 20000;
    DocumentQueue queue(kLimit);
    std::atomic<bool> done {false};
    uint64_t mostUsed = 0;
    std::atomic<uint64_t> refusals {0};
    // Taking starts once the queue is full, so that the limit is met for sure.
    auto bulk = std::async(std::launch::async,
                           [&]
                           {
                               while (refusals.load() == 0)
                               {
                                   std::this_thread::yield();
                               }
                               return takeAll(queue, done, 4096, mostUsed);
                           });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    while (!queue.tryPush(document(p * kEach + i)))
                    {
                        ++refusals;
                        std::this_thread::yield();
                    }
                }
            });
    }
    for (auto& producer : producers)
    {
        producer.join();
    }
    done = true;
    ASSERT_EQ(bulk.wait_for(30s), std::future_status::ready);
    const auto taken = bulk.get();

    std::set<std::string> ids;
    for (const auto& each : taken)
    {
        ids.insert(std::string(each.id()));
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kProducers * kEach));
    EXPECT_EQ(ids.size(), taken.size());
    EXPECT_LE(mostUsed, kLimit);
    EXPECT_EQ(queue.bytes(), 0U);
}

// A document pushed while the bulk thread goes to sleep wakes it, round after round.
TEST(DocumentQueue, EveryFirstDocumentWakesTheBulkThread)
{
    DocumentQueue queue(64 * 1024 * 1024);
    constexpr int kRounds = 2000;
    std::atomic<int> takenRounds {0};
    auto bulk = std::async(std::launch::async,
                           [&]
                           {
                               while (queue.waitForDocuments())
                               {
                                   std::vector<QueuedDocument> batch;
                                   uint64_t batchBytes = 0;
                                   queue.take(batch, batchBytes, 1 << 20);
                                   queue.release(batchBytes);
                                   takenRounds += static_cast<int>(batch.size());
                               }
                           });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int round = 1; round <= kRounds && std::chrono::steady_clock::now() < deadline; ++round)
    {
        ASSERT_TRUE(queue.tryPush(document(round)));
        while (takenRounds.load() < round && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(takenRounds.load(), kRounds);
    queue.close();
    EXPECT_EQ(bulk.wait_for(5s), std::future_status::ready);
}

// The bulk thread waiting for a full bulk is woken by the bytes that make it up, well
// before its deadline.
TEST(DocumentQueue, WaitForMoreEndsWhenTheWantedBytesAreQueued)
{
    DocumentQueue queue(4000);
    std::vector<QueuedDocument> batch;
    uint64_t batchBytes = 0;
    auto waited = std::async(std::launch::async,
                             [&]
                             {
                                 const auto start = std::chrono::steady_clock::now();
                                 queue.waitForMore(start + 20s, 400);
                                 return std::chrono::steady_clock::now() - start;
                             });
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(queue.tryPush(document(i)));
    }
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_LT(waited.get(), 10s);
    EXPECT_TRUE(queue.take(batch, batchBytes, 400));
    EXPECT_EQ(batch.size(), 10U);
}

// A queue far deeper than a bulk is taken a bulk at a time without any document lost, and the
// batch buffer, which each bulk lane keeps, holds about a bulk's documents, not a deep dequeue's.
TEST(DocumentQueue, DeepQueueIsTakenInBulksOfTheirOwnSize)
{
    constexpr int kDocuments = 5000;
    DocumentQueue queue(kDocuments * 40);
    for (int i = 0; i < kDocuments; ++i)
    {
        ASSERT_TRUE(queue.tryPush(document(i)));
    }
    std::set<std::string> ids;
    std::size_t largest = 0;
    for (int bulk = 0; bulk < kDocuments / 10; ++bulk)
    {
        std::vector<QueuedDocument> batch;
        uint64_t batchBytes = 0;
        EXPECT_TRUE(queue.take(batch, batchBytes, 400));
        ASSERT_EQ(batch.size(), 10U);
        largest = std::max(largest, batch.capacity());
        for (const auto& each : batch)
        {
            ids.emplace(each.id());
        }
        queue.release(batchBytes);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kDocuments));
    EXPECT_LE(largest, 32U);
    EXPECT_EQ(queue.bytes(), 0U);
}
} // namespace
} // namespace search_bridge
