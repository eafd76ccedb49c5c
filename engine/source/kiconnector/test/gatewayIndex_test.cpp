// Tests of the gateway's indexing against a fake indexer: time-ordered ids, counted refusals
// and their throttled warning with its rate, a full queue and shutdown amid indexing.
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kiconnector/indexerConnectorAsyncAdapter.hpp>
#include <search_bridge/indexerConnectorAsync.hpp>

#include "gatewayFixture.hpp"
#include "logCapture.hpp"

using fakeindexer::eventually;
using fakeindexer::Route;

class GatewayIndexTest : public kitest::GatewayTest
{
};

namespace
{
constexpr std::string_view WARNING = "[indexer-connector] Error indexing data: ";

// A thread refusing fast reads the clock only once in a few refusals: the warning due
// after a minute comes within seventeen of them. The calls it took, or 0.
int indexUntilWarned(kiconnector::KIndexerConnector& connector, const kitest::LogCapture& log,
                     const std::string& document)
{
    const auto before = log.count(WARNING);
    for (int calls = 1; calls <= 17; ++calls)
    {
        connector.index("kelto-events", document);
        if (log.count(WARNING) > before)
        {
            return calls;
        }
    }
    return 0;
}

std::string rateText(uint64_t count, double seconds)
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(count) / seconds);
    return rate;
}
} // namespace

TEST_F(GatewayIndexTest, IndexesDocumentsUnderTimeOrderedIds)
{
    for (int i = 0; i < 50; ++i)
    {
        gateway->index("kelto-events", R"({"n":)" + std::to_string(i) + "}");
    }
    ASSERT_TRUE(eventually([&] { return fake.documents("kelto-events").size() == 50; }));
    std::set<std::string> ids;
    for (const auto& document : fake.documents("kelto-events"))
    {
        EXPECT_EQ(document.id.size(), 27U);
        EXPECT_EQ(document.id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << document.id;
        ids.insert(document.id);
    }
    EXPECT_EQ(ids.size(), 50U);
    EXPECT_EQ(fake.documents("kelto-events").front().source, nlohmann::json({{"n", 0}}));
    EXPECT_TRUE(eventually([&] { return gateway->getQueueSize() == 0; }));
    EXPECT_EQ(gateway->getDroppedEvents(), 0U);
}

TEST_F(GatewayIndexTest, CountsRefusedDocumentsAndThrottlesTheWarning)
{
    std::int64_t now = 0;
    int clockReads = 0;
    auto library = std::make_unique<IndexerConnectorAsync>(nlohmann::json::parse(kitest::gatewayConfig(fake.url())),
                                                           search_bridge::Logger {"test", nullptr});
    kiconnector::KIndexerConnector throttled(std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)),
                                             10,
                                             [&]
                                             {
                                                 ++clockReads;
                                                 return now;
                                             });

    kitest::LogCapture log;
    // The layer refuses empty documents.
    for (int i = 0; i < 4; ++i)
    {
        throttled.index("kelto-events", "");
    }
    EXPECT_EQ(log.count(WARNING), 1U);
    EXPECT_EQ(throttled.getDroppedEvents(), 4U);

    now += std::chrono::nanoseconds(std::chrono::seconds(61)).count();
    const int calls = indexUntilWarned(throttled, log, "");
    ASSERT_GT(calls, 0) << log.text();
    EXPECT_EQ(log.count(WARNING), 2U);
    const auto since = throttled.getDroppedEvents() - 1;
    EXPECT_EQ(since, 3U + static_cast<uint64_t>(calls));
    EXPECT_EQ(log.count("(" + std::to_string(since) + " documents dropped in the last 61 s, " + rateText(since, 61)
                        + " a second)"),
              1U)
        << log.text();

    // Refusing on within the second, the thread reads the clock for a few refusals in a hundred.
    clockReads = 0;
    for (int i = 0; i < 10'000; ++i)
    {
        throttled.index("kelto-events", "");
    }
    EXPECT_LT(clockReads, 700);
    EXPECT_EQ(throttled.getDroppedEvents(), 10'004U + static_cast<uint64_t>(calls));
    EXPECT_EQ(log.count(WARNING), 2U);
}

// Workers refuse at once; the next report counts every refusal since the
// previous one, whichever thread made it.
TEST_F(GatewayIndexTest, TheReportCountsTheRefusalsOfEveryThread)
{
    std::atomic<std::int64_t> now {0};
    auto library = std::make_unique<IndexerConnectorAsync>(nlohmann::json::parse(kitest::gatewayConfig(fake.url())),
                                                           search_bridge::Logger {"test", nullptr});
    kiconnector::KIndexerConnector connector(
        std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)), 10, [&now] { return now.load(); });

    kitest::LogCapture log;
    connector.index("kelto-events", "");
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
    {
        workers.emplace_back(
            [&connector]
            {
                for (int i = 0; i < 250; ++i)
                {
                    connector.index("kelto-events", "");
                }
            });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    EXPECT_EQ(log.count(WARNING), 1U) << log.text();
    EXPECT_EQ(connector.getDroppedEvents(), 1001U);

    now += std::chrono::nanoseconds(std::chrono::seconds(61)).count();
    connector.index("kelto-events", "");
    EXPECT_EQ(log.count("(1001 documents dropped in the last 61 s, 16.4 a second)"), 1U) << log.text();
    EXPECT_EQ(connector.getDroppedEvents(), 1002U);
}

// A shutdown waits for the threads inside an index call and lets none in after.
TEST_F(GatewayIndexTest, AShutdownAmidIndexingThreadsEndsThemSafely)
{
    std::atomic<bool> stop {false};
    std::atomic<uint64_t> calls {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
    {
        workers.emplace_back(
            [&]
            {
                while (!stop)
                {
                    gateway->index("kelto-events", R"({"n":1})");
                    ++calls;
                }
            });
    }
    ASSERT_TRUE(eventually([&] { return calls.load() > 1000; }));
    gateway->shutdown();
    const auto after = calls.load();
    ASSERT_TRUE(eventually([&] { return calls.load() > after + 1000; })) << "calls after the shutdown return";
    stop = true;
    for (auto& worker : workers)
    {
        worker.join();
    }
    EXPECT_EQ(gateway->getQueueSize(), 0U);
}

TEST_F(GatewayIndexTest, AFullQueueRefusesWithoutWaitingAndIsCounted)
{
    std::int64_t now = 0;
    fake.goDown();
    auto config = nlohmann::json::parse(kitest::gatewayConfig(fake.url()));
    // Room for one document and not two, while nothing answers.
    config["max_queue_bytes"] = 200;
    auto library = std::make_unique<IndexerConnectorAsync>(config, search_bridge::Logger {"test", nullptr});
    kiconnector::KIndexerConnector full(
        std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)), 10, [&now] { return now; });

    kitest::LogCapture log;
    const std::string document = R"({"message":")" + std::string(100, 'x') + R"("})";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
    {
        full.index("kelto-events", document);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the caller never waits";
    // The sender may take the first document out to try it, which leaves room for one more.
    EXPECT_GE(full.getDroppedEvents(), 998U);
    EXPECT_LE(full.getDroppedEvents(), 999U);
    EXPECT_EQ(log.count("[indexer-connector] Error indexing data: Indexer queue is full, document refused"), 1U)
        << log.text();
    EXPECT_GT(full.getQueueSize(), 0U);

    // The next report gives the drops since the first one and their rate over the 80 s between.
    now += std::chrono::nanoseconds(std::chrono::seconds(80)).count();
    ASSERT_GT(indexUntilWarned(full, log, document), 0) << log.text();
    const auto since = full.getDroppedEvents() - 1;
    EXPECT_EQ(log.count("Indexer queue is full, document refused (" + std::to_string(since)
                        + " documents dropped in the last 80 s, " + rateText(since, 80) + " a second)"),
              1U)
        << log.text();
}

// Refusals are decided on the queue's room, which must see it come back: once the indexer
// answers again the queued documents reach it and the next ones are taken, not refused.
TEST_F(GatewayIndexTest, AFullQueueTakesDocumentsAgainOnceTheIndexerIsBack)
{
    fake.goDown();
    auto config = nlohmann::json::parse(kitest::gatewayConfig(fake.url()));
    config["max_queue_bytes"] = 200;
    config["max_retry_delay_seconds"] = 1;
    auto library = std::make_unique<IndexerConnectorAsync>(config, search_bridge::Logger {"test", nullptr});
    kiconnector::KIndexerConnector full(std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)),
                                        10);
    const std::string document = R"({"message":")" + std::string(100, 'x') + R"("})";
    for (int i = 0; i < 100; ++i)
    {
        full.index("kelto-events", document);
    }
    const auto refused = full.getDroppedEvents();
    EXPECT_GE(refused, 98U);

    fake.comeUp();
    ASSERT_TRUE(eventually([&] { return fake.documents("kelto-events").size() == 100 - refused; }));
    ASSERT_TRUE(eventually([&] { return full.getQueueSize() == 0; }));
    for (int i = 0; i < 3; ++i)
    {
        full.index("kelto-events", document);
        ASSERT_TRUE(eventually([&] { return full.getQueueSize() == 0; }));
    }
    EXPECT_EQ(full.getDroppedEvents(), refused);
    EXPECT_TRUE(eventually([&] { return fake.documents("kelto-events").size() == 103 - refused; }));
}

// While the indexer takes its bulks, a full queue holds the caller until the bulk on its way is
// answered and its room comes back: nothing is dropped, whether the document is copied or its
// text read where a keeper holds it (whose holds all come back once the indexer has them).
TEST_F(GatewayIndexTest, AFullQueueWaitsWhileTheIndexerTakesItsBulks)
{
    for (const bool held : {false, true})
    {
        SCOPED_TRACE(held ? "held" : "copied");
        fakeindexer::FakeIndexer indexer;
        auto config = nlohmann::json::parse(kitest::gatewayConfig(indexer.url()));
        config["max_queue_bytes"] = 200;
        auto library = std::make_unique<IndexerConnectorAsync>(config, search_bridge::Logger {"test", nullptr});
        kiconnector::KIndexerConnector full(
            std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)), 10);
        const std::string document = R"({"message":")" + std::string(100, 'x') + R"("})";
        std::atomic<int> holds {0};
        const auto index = [&]
        {
            if (!held)
            {
                full.index("kelto-events", document);
                return;
            }
            ++holds;
            const search_bridge::TextKeeper keeper {
                [](void* count, uint32_t given) noexcept
                { static_cast<std::atomic<int>*>(count)->fetch_sub(static_cast<int>(given)); },
                &holds};
            full.indexHeld("kelto-events", document, keeper, document.size());
        };
        index();
        ASSERT_TRUE(eventually([&] { return indexer.documents("kelto-events").size() == 1; }));
        indexer.withholdNextBulkAnswer(std::chrono::milliseconds(300));
        index();
        ASSERT_TRUE(eventually([&] { return indexer.documents("kelto-events").size() == 2; }));
        // One document fills the queue behind the bulk that waits for its answer.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
        {
            index();
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_TRUE(eventually([&] { return indexer.documents("kelto-events").size() == 5; }));
        EXPECT_EQ(full.getDroppedEvents(), 0U);
        EXPECT_TRUE(eventually([&] { return holds == 0; }));
    }
}

TEST_F(GatewayIndexTest, StatisticsReadZeroAndDocumentsAreDroppedAfterShutdown)
{
    fake.failNext(Route::Bulk, 400);
    gateway->index("kelto-events", "{}");
    gateway->index("kelto-events", "");
    ASSERT_TRUE(eventually([&] { return gateway->getDroppedEvents() == 2; }));

    kitest::LogCapture log;
    gateway->requestShutdown();
    EXPECT_EQ(gateway->getDroppedEvents(), 2U) << "a stop request alone changes nothing";
    gateway->shutdown();
    gateway->shutdown();
    EXPECT_EQ(log.count("[indexer-connector] Shutdown requested"), 1U);
    EXPECT_EQ(log.count("[indexer-connector] Shutdown initiated"), 2U);

    gateway->index("kelto-events", "{}");
    EXPECT_EQ(log.count("[indexer-connector] IndexerConnectorAsync shutdown, cannot index data"), 1U);
    EXPECT_EQ(gateway->getQueueSize(), 0U);
    EXPECT_EQ(gateway->getDroppedEvents(), 0U);
    EXPECT_EQ(gateway->getRequeuedEvents(), 0U);
    EXPECT_EQ(gateway->getDeduplicatedEvents(), 0U);
    EXPECT_TRUE(fake.documents("kelto-events").empty());
}

TEST_F(GatewayIndexTest, QueriesAfterShutdownFailOrAnswerNotReady)
{
    gateway->shutdown();
    const auto notInitialized = [](auto&& call)
    {
        try
        {
            call();
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what()) == "IndexerConnectorAsync is not initialized";
        }
        return false;
    };
    EXPECT_TRUE(notInitialized([&] { gateway->getPolicy("s", std::nullopt); }));
    EXPECT_TRUE(notInitialized([&] { gateway->getPolicyHashAndEnabled("s", std::nullopt); }));
    EXPECT_TRUE(notInitialized([&] { gateway->spaceExists("s"); }));
    EXPECT_TRUE(notInitialized([&] { gateway->iocDataIndexExists(); }));
    EXPECT_TRUE(notInitialized([&] { gateway->getRemoteSettings(); }));
    EXPECT_TRUE(notInitialized([&] { gateway->getIocTypeHashes(std::nullopt); }));
    EXPECT_TRUE(notInitialized([&] { gateway->streamIocsByType("t", 1, [](auto&, auto&) {}, std::nullopt); }));
    EXPECT_FALSE(gateway->isConsumerReadyForSync("c"));
}
