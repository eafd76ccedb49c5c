// Tests of the batch header: the document and text live until the last event gives
// its reference back, empty sharers, and runs released from many threads.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <base/json.hpp>
#include <router/batchHeader.hpp>

namespace
{
using router::BatchHeader;

TEST(BatchHeaderTest, TheDocumentLivesUntilTheLastEventGivesItsReferenceBack)
{
    auto document = std::make_shared<json::Json>(R"({"agent":{"id":"001"}})");
    const std::weak_ptr<json::Json> watched = document;
    std::vector<BatchHeader> events;
    {
        BatchHeader::Sharer sharer(std::move(document));
        for (int i = 0; i < 4; ++i)
        {
            events.push_back(sharer.share());
        }
        // Handed back while the batch is still being read.
        BatchHeader::RunRelease run;
        run.add(events[0]);
        run.add(events[1]);
        EXPECT_FALSE(events[0]);
        run.flush();
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(events[2]->getString("/agent/id"), "001");

    auto copy = std::make_optional<BatchHeader>(events[2]);
    EXPECT_EQ(copy->get(), copy->document().get());
    events[2] = BatchHeader {};
    events[3] = std::move(events[2]);
    EXPECT_FALSE(events[3]);
    EXPECT_FALSE(watched.expired());
    copy.reset();
    EXPECT_TRUE(watched.expired());
}

// Events view the batch's text: it must not move when the sharer takes it
// (a short one sits inside the string) nor go before the last event does.
TEST(BatchHeaderTest, TheTextStaysWhereTheSharerKeepsItUntilTheLastEventGoes)
{
    std::vector<BatchHeader> events;
    std::string_view text;
    {
        BatchHeader::Sharer sharer(std::make_shared<json::Json>("{}"), "E one");
        text = sharer.text();
        events.push_back(sharer.share());
        events.push_back(sharer.share());
    }
    events.erase(events.begin());
    EXPECT_EQ(text, "E one");
}

TEST(BatchHeaderTest, ASharerWithNoEventsOrAnEmptyDocumentLeavesNothing)
{
    auto document = std::make_shared<json::Json>("{}");
    const std::weak_ptr<json::Json> watched = document;
    {
        BatchHeader::Sharer sharer(std::move(document));
    }
    EXPECT_TRUE(watched.expired());

    BatchHeader::Sharer empty(nullptr);
    EXPECT_FALSE(empty.share());
    EXPECT_FALSE(BatchHeader(std::shared_ptr<json::Json>()));
}

// Events of interleaved batches, given back in runs by several workers at
// once: every document goes exactly when its last event does.
TEST(BatchHeaderTest, RunsGivenBackFromManyThreadsReleaseEachBatchOnce)
{
    constexpr int BATCHES = 200;
    constexpr int EVENTS = 64;
    constexpr int WORKERS = 4;
    std::vector<std::weak_ptr<json::Json>> watched;
    std::vector<std::vector<BatchHeader>> perWorker(WORKERS);
    for (int b = 0; b < BATCHES; ++b)
    {
        auto document = std::make_shared<json::Json>("{}");
        watched.push_back(document);
        BatchHeader::Sharer sharer(std::move(document));
        for (int e = 0; e < EVENTS; ++e)
        {
            perWorker[(e / 3 + b) % WORKERS].push_back(sharer.share());
        }
    }
    std::vector<std::thread> workers;
    for (auto& events : perWorker)
    {
        workers.emplace_back(
            [&events]
            {
                BatchHeader::RunRelease run;
                for (std::size_t i = 0; i < events.size(); ++i)
                {
                    ASSERT_TRUE(events[i]->isObject());
                    run.add(events[i]);
                    if (i % 7 == 0)
                    {
                        run.flush();
                    }
                }
            });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    for (const auto& document : watched)
    {
        EXPECT_TRUE(document.expired());
    }
}
} // namespace
