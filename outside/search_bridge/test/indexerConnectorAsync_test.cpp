// Tests of the queueing connector against FakeIndexer: configurations, bulks, retries, logs.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <search_bridge/indexerConnectorAsync.hpp>

#include "fakeIndexer.hpp"

using fakeindexer::FakeIndexer;
using fakeindexer::eventually;
using fakeindexer::Route;

namespace
{
const search_bridge::Logger kQuietLogger {"test", nullptr};

nlohmann::json configFor(const std::vector<std::string>& hosts)
{
    return {{"hosts", hosts}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}};
}

// Keeps every formatted line; read it once the connector is gone or idle.
search_bridge::Logger capturingLogger(std::vector<std::string>& lines)
{
    return {"test",
            [&lines](int, const char*, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[512];
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                lines.emplace_back(buffer);
            }};
}

class ConnectorTest : public ::testing::Test
{
protected:
    FakeIndexer fake;
    IndexerConnectorAsync connector {configFor({fake.url()}), kQuietLogger};

    bool stored(const std::string& index, std::size_t count)
    {
        return eventually([&] { return fake.documents(index).size() == count; });
    }
};
} // namespace

TEST(ConnectorConfigTest, RefusesUnusableConfigurations)
{
    const std::vector<nlohmann::json> configs {
        nlohmann::json::array(),
        nlohmann::json::object(),
        {{"hosts", nlohmann::json::array()}},
        {{"hosts", {1}}},
        {{"hosts", {"ftp://127.0.0.1:1"}}},
        {{"hosts", {"http://127.0.0.1:1"}}, {"bulk_max_bytes", -5}},
        {{"hosts", {"http://127.0.0.1:1"}}, {"flush_interval_seconds", "10"}},
        {{"hosts", {"http://127.0.0.1:1"}}, {"ssl", {{"certificate_authorities", {"/nonexistent/ca.pem"}}}}},
        {{"hosts", {"http://127.0.0.1:1"}}, {"ssl", {{"key", 3}}}},
    };
    for (const auto& config : configs)
    {
        EXPECT_THROW(IndexerConnectorAsync(config, kQuietLogger), IndexerConnectorException) << config.dump();
    }
}

// A CA file is read as a start reads it, by the check too: one missing or holding a private key is
// refused, naming the file and why, and the check connects to nothing.
TEST(ConnectorConfigTest, ACaFileIsRefusedNamingItAndWhy)
{
    char folder[] = "/tmp/search-bridge-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    std::ofstream(dir + "/ca.pem") << certificate;
    std::ofstream(dir + "/with-key.pem") << certificate << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    const auto withCa = [](const std::string& ca)
    { return nlohmann::json {{"hosts", {"https://127.0.0.1:1"}}, {"ssl", {{"certificate_authorities", {ca}}}}}; };
    const struct
    {
        std::string ca;
        std::string says;
    } cases[] {
        {dir + "/ca.pem", ""},
        {dir + "/ca-misspelt.pem",
         "Invalid indexer connector configuration: cannot read certificate authority file '" + dir
             + "/ca-misspelt.pem': No such file or directory"},
        {dir + "/with-key.pem",
         "Invalid indexer connector configuration: certificate authority file '" + dir
             + "/with-key.pem' holds a private key"},
    };
    for (const auto& [ca, says] : cases)
    {
        SCOPED_TRACE(ca);
        std::string refused;
        try
        {
            IndexerConnectorAsync::checkConfiguration(withCa(ca));
        }
        catch (const IndexerConnectorException& e)
        {
            refused = e.what();
        }
        EXPECT_EQ(refused.substr(0, says.size()), says);
        EXPECT_EQ(says.empty(), refused.empty()) << refused;
        if (!says.empty())
        {
            EXPECT_THROW(IndexerConnectorAsync(withCa(ca), kQuietLogger), IndexerConnectorException);
        }
    }
    std::filesystem::remove_all(dir);
}

// A failure of the CA files to verify a host is told to be about them: the indexer's address or
// state has nothing to do with it. A plain listener is enough, the TLS set-up failing first.
TEST(ConnectorConfigTest, ACaThatVerifiesNothingIsNamedAsTheCause)
{
    char folder[] = "/tmp/search-bridge-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string ca = std::string(folder) + "/ca.pem";
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    FakeIndexer indexer;
    std::string host = indexer.url();
    host.replace(0, 4, "https");
    std::vector<std::string> lines;
    {
        IndexerConnectorAsync connector({{"hosts", {host}},
                                         {"ssl", {{"certificate_authorities", {ca}}}},
                                         {"flush_interval_seconds", 0},
                                         {"request_timeout_seconds", 2}},
                                        capturingLogger(lines));
        connector.indexDataStream("events", "a", "{}");
        ASSERT_TRUE(eventually([&] { return connector.getRequeuedEvents() > 0; }));
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("(name in <indexer><ssl><certificate_authorities><ca> of kelto-manager.conf the file "
                                "of the CA that issued the indexer's certificate"),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(lines.back().find("start the indexer"), std::string::npos) << lines.back();
    std::filesystem::remove_all(folder);
}

TEST_F(ConnectorTest, IndexesDocumentsUnderTheirIds)
{
    connector.indexDataStream("events", "id-1", R"({"a":1})");
    connector.indexDataStream("events", "id-2", "{\n  \"b\": \"x\\ny\"\n}");
    ASSERT_TRUE(stored("events", 2));
    const auto documents = fake.documents("events");
    EXPECT_EQ(documents[0].id, "id-1");
    EXPECT_EQ(documents[0].source, nlohmann::json({{"a", 1}}));
    EXPECT_EQ(documents[1].source, nlohmann::json({{"b", "x\ny"}}));
    EXPECT_TRUE(eventually([&] { return connector.getQueueSize() == 0; }));
    EXPECT_EQ(connector.getDroppedEvents(), 0U);
    EXPECT_EQ(connector.getRequeuedEvents(), 0U);
}

TEST_F(ConnectorTest, RefusesWhatTheActionLineCannotCarry)
{
    EXPECT_THROW(connector.indexDataStream("events", "id", ""), IndexerConnectorException);
    EXPECT_THROW(connector.indexDataStream("", "id", "{}"), IndexerConnectorException);
    EXPECT_THROW(connector.indexDataStream("events", "bad\xff", "{}"), IndexerConnectorException);
    // Quotes and control characters are escaped in the action line.
    connector.indexDataStream("events", "quote\"back\\slash\ttab", "{}");
    ASSERT_TRUE(stored("events", 1));
    EXPECT_EQ(fake.documents("events")[0].id, "quote\"back\\slash\ttab");
}

TEST_F(ConnectorTest, RetriesAFailedBulkUntilItIsAccepted)
{
    fake.failNext(Route::Bulk, 503);
    connector.indexDataStream("events", "id-1", "{}");
    ASSERT_TRUE(stored("events", 1));
    EXPECT_EQ(connector.getRequeuedEvents(), 1U);
    EXPECT_EQ(connector.getDroppedEvents(), 0U);
}

TEST(ConnectorAnswerTest, TakesTheVerdictOnlyFromTheTopOfAWholeAnswer)
{
    struct Case
    {
        const char* name;
        std::string answer;
        uint64_t dropped;
        uint64_t requeued;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases {
        {"no errors, before the items", R"({"took":1,"errors":false,"items":[{"create":{"status":201}}]})", 0, 0,
         {"next"}},
        {"errors, an item's error saying none",
         R"({"took":1,"errors":true,"items":[{"create":{"status":400,"error":{"type":"x","errors":false}}}]})", 1, 0,
         {"next"}},
        {"no errors, after the items", R"({"items":[{"create":{"status":400}}],"errors":false} )", 0, 0, {"next"}},
        {"cut before the verdict", R"({"took":1,"errors":fa)", 0, 1, {"a", "next"}},
        // The verdict is taken at its word: the items after it are not read.
        {"no errors, broken after", R"({"took":1,"errors":false,"items":[{"create":)", 0, 0, {"next"}},
        {"not an object", R"([{"errors":false}])", 0, 1, {"a", "next"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeIndexer fake;
        IndexerConnectorAsync connector {configFor({fake.url()}), kQuietLogger};
        fake.script(Route::Bulk, 200, c.answer);
        connector.indexDataStream("events", "a", "{}");
        ASSERT_TRUE(eventually([&] { return fake.calls(Route::Bulk) >= 1; }));
        connector.indexDataStream("events", "next", "{}");
        ASSERT_TRUE(eventually([&] { return fake.documents("events").size() == c.stored.size(); }));
        std::vector<std::string> ids;
        for (const auto& document : fake.documents("events"))
        {
            ids.push_back(document.id);
        }
        EXPECT_EQ(ids, c.stored);
        EXPECT_EQ(connector.getDroppedEvents(), c.dropped);
        EXPECT_EQ(connector.getRequeuedEvents(), c.requeued);
    }
}

// One document a bulk: while the first is failing and retried, the later ones are already
// built and wait; the second write of an id must not be overtaken by its first.
TEST(ConnectorOrderTest, BulksArriveInOrderAcrossARetry)
{
    FakeIndexer fake;
    fake.failNext(Route::Bulk, 503);
    IndexerConnectorAsync connector({{"hosts", {fake.url()}}, {"bulk_max_bytes", 1}, {"flush_interval_seconds", 0}},
                                    kQuietLogger);
    connector.index("x", "events", R"({"v":1})");
    connector.index("x", "events", R"({"v":2})");
    for (const char* id : {"a", "b", "c"})
    {
        connector.indexDataStream("events", id, "{}");
    }
    ASSERT_TRUE(eventually([&] { return fake.documents("events").size() == 4 && connector.getQueueSize() == 0; }));
    ASSERT_TRUE(eventually([&] { return fake.calls(Route::Bulk) == 6; }));
    const auto documents = fake.documents("events");
    std::vector<std::string> ids;
    for (const auto& document : documents)
    {
        ids.push_back(document.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string> {"x", "a", "b", "c"}));
    EXPECT_EQ(documents[0].source, nlohmann::json({{"v", 2}}));
    EXPECT_EQ(connector.getRequeuedEvents(), 1U);
}

TEST(ConnectorOrderTest, AFailedBulkIsSentAgainWhileTheNextBatchGathers)
{
    FakeIndexer fake;
    fake.failNext(Route::Bulk, 503);
    fake.withholdNextBulkAnswer(std::chrono::milliseconds(300));
    IndexerConnectorAsync connector(
        {{"hosts", {fake.url()}}, {"bulk_max_bytes", 64}, {"flush_interval_seconds", 3600}}, kQuietLogger);
    // A batch of its own, then one that waits for more while the first one's answer is withheld.
    connector.indexDataStream("events", "a", nlohmann::json({{"text", std::string(100, 'a')}}).dump());
    connector.indexDataStream("events", "b", "{}");
    ASSERT_TRUE(eventually([&] { return fake.documents("events").size() == 1; }));
    EXPECT_EQ(fake.documents("events")[0].id, "a");
    EXPECT_EQ(connector.getRequeuedEvents(), 1U);
    EXPECT_EQ(fake.calls(Route::Bulk), 2);
}

// Bulks of a megabyte of creations, once the indexer has taken one: while the second one's
// answer is withheld, the others go out beside it, and every document arrives once, in
// whatever order.
TEST(ConnectorOrderTest, FullBulksOfCreationsGoOutBesideABulkOnItsWay)
{
    FakeIndexer fake;
    std::optional<IndexerConnectorAsync> connector;
    connector.emplace(nlohmann::json {{"hosts", {fake.url()}},
                                      {"bulk_max_bytes", 1024 * 1024},
                                      {"flush_interval_seconds", 3600},
                                      {"request_timeout_seconds", 10}},
                      kQuietLogger);
    // About a thousand documents a bulk: one full bulk alone, then four beside each other, and a
    // partial one left to gather.
    const auto text = nlohmann::json({{"text", std::string(1000, 'x')}}).dump();
    std::set<std::string> sent;
    const auto index = [&](int from, int to)
    {
        for (int n = from; n < to; ++n)
        {
            const auto id = "id-" + std::to_string(n);
            sent.insert(id);
            connector->indexDataStream("events", id, text);
        }
    };
    index(0, 1100);
    ASSERT_TRUE(eventually([&] { return fake.calls(Route::Bulk) == 1 && fake.documents("events").size() > 1000; }));
    // Its answer is seen through within a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake.withholdNextBulkAnswer(std::chrono::milliseconds(2500));
    index(1100, 5600);
    EXPECT_TRUE(eventually([&] { return fake.calls(Route::Bulk) == 5; })) << fake.calls(Route::Bulk);
    const auto early = fake.documents("events").size();
    EXPECT_GE(early, 5000U);
    EXPECT_LT(early, sent.size());

    // At shutdown the partial batch leaves and every bulk on its way is seen through.
    connector.reset();
    std::set<std::string> stored;
    for (const auto& document : fake.documents("events"))
    {
        EXPECT_TRUE(stored.insert(document.id).second) << "stored twice: " << document.id;
    }
    EXPECT_EQ(stored, sent);
}

// Under an 8 MiB limit every bulk carries an eighth of it, a megabyte: the bulks on their way
// together hold about the limit's documents, and an indexer that is away holds back an eighth.
TEST(ConnectorOrderTest, BulksCarryAnEighthOfTheLimit)
{
    FakeIndexer fake;
    std::set<std::string> sent;
    {
        IndexerConnectorAsync connector(nlohmann::json {{"hosts", {fake.url()}},
                                                        {"bulk_max_bytes", 8 * 1024 * 1024},
                                                        {"flush_interval_seconds", 3600},
                                                        {"request_timeout_seconds", 10}},
                                        kQuietLogger);
        const auto text = nlohmann::json({{"text", std::string(1000, 'x')}}).dump();
        for (int n = 0; n < 10000; ++n)
        {
            const auto id = "id-" + std::to_string(n);
            sent.insert(id);
            connector.indexDataStream("events", id, text);
        }
    }
    const auto requests = fake.requests(Route::Bulk);
    ASSERT_GE(requests.size(), 10U);
    for (std::size_t n = 0; n < requests.size(); ++n)
    {
        // The documents' bytes: every second line of the body.
        std::istringstream body(requests[n].get<std::string>());
        std::size_t bytes = 0;
        for (std::string action, document; std::getline(body, action) && std::getline(body, document);)
        {
            bytes += document.size();
        }
        EXPECT_LE(bytes, 1024U * 1024) << "bulk " << n;
    }
    std::set<std::string> stored;
    for (const auto& document : fake.documents("events"))
    {
        EXPECT_TRUE(stored.insert(document.id).second) << "stored twice: " << document.id;
    }
    EXPECT_EQ(stored, sent);
}

TEST_F(ConnectorTest, SortsOutItemResults)
{
    connector.indexDataStream("events", "seen", "{}");
    ASSERT_TRUE(stored("events", 1));

    // rejected for good, busy then accepted, already there, accepted
    fake.failNextItems({400, 429});
    connector.indexDataStream("events", "bad", "{}");
    connector.indexDataStream("events", "busy", "{}");
    connector.indexDataStream("events", "seen", "{}");
    connector.indexDataStream("events", "fine", "{}");
    ASSERT_TRUE(stored("events", 3));
    EXPECT_EQ(connector.getDroppedEvents(), 1U);
    EXPECT_EQ(connector.getRequeuedEvents(), 1U);
    EXPECT_EQ(connector.getDeduplicatedEvents(), 1U);
}

TEST_F(ConnectorTest, DropsABatchTheIndexerRefuses)
{
    fake.failNext(Route::Bulk, 400);
    connector.indexDataStream("events", "id-1", "{}");
    ASSERT_TRUE(eventually([&] { return connector.getDroppedEvents() == 1; }));
    EXPECT_TRUE(fake.documents("events").empty());
}

TEST_F(ConnectorTest, SplitsABulkTheIndexerFindsTooLarge)
{
    fake.script(Route::Bulk, 413, "{}");
    std::optional<IndexerConnectorAsync> slow;
    slow.emplace(nlohmann::json {{"hosts", {fake.url()}}, {"flush_interval_seconds", 3600}}, kQuietLogger);
    for (int i = 0; i < 4; ++i)
    {
        slow->indexDataStream("split", "id-" + std::to_string(i), "{}");
    }
    // Stopping sends the gathered batch; the 413 makes it two more requests.
    slow.reset();
    EXPECT_EQ(fake.documents("split").size(), 4U);
    EXPECT_EQ(fake.calls(Route::Bulk), 3);
}

TEST_F(ConnectorTest, ABulkOfMegabytesArrivesWhole)
{
    // Larger than the transport's upload buffer, so it goes to the socket in several writes.
    constexpr int kDocuments = 24;
    const auto textOf = [](int n) { return std::string(200000, static_cast<char>('a' + n)); };
    std::optional<IndexerConnectorAsync> gathering;
    // A limit whose eighth holds them all.
    gathering.emplace(
        nlohmann::json {{"hosts", {fake.url()}}, {"bulk_max_bytes", 64 * 1024 * 1024}, {"flush_interval_seconds", 3600}},
        kQuietLogger);
    for (int n = 0; n < kDocuments; ++n)
    {
        gathering->indexDataStream(
            "large", "id-" + std::to_string(n), nlohmann::json({{"n", n}, {"text", textOf(n)}}).dump());
    }
    gathering.reset();
    EXPECT_EQ(fake.calls(Route::Bulk), 1);
    const auto documents = fake.documents("large");
    ASSERT_EQ(documents.size(), static_cast<std::size_t>(kDocuments));
    for (const auto& document : documents)
    {
        const int n = document.source.at("n").get<int>();
        EXPECT_EQ(document.id, "id-" + std::to_string(n));
        EXPECT_EQ(document.source.at("text"), textOf(n)) << document.id;
    }
}

TEST(ConnectorStopTest, SendsQueuedDocumentsWhenDestroyed)
{
    FakeIndexer fake;
    {
        IndexerConnectorAsync connector({{"hosts", {fake.url()}}, {"flush_interval_seconds", 3600}}, kQuietLogger);
        connector.indexDataStream("events", "id-1", "{}");
        connector.indexDataStream("events", "id-2", "{}");
    }
    EXPECT_EQ(fake.documents("events").size(), 2U);
}

TEST(ConnectorStopTest, RefusesWhenFullAndDropsWhatCannotBeSentAtStop)
{
    // Nothing answers, so the queue only fills; each document takes 40 bytes. The worker's first
    // bulk may take up to two documents, at any moment, and is then held for the flush interval,
    // so the refusal always finds 80 bytes queued, and the queue holds 80 or (taken after) none.
    std::vector<std::string> lines;
    const auto logger = capturingLogger(lines);
    uint64_t refusedAt = 0;
    {
        IndexerConnectorAsync connector({{"hosts", {"http://127.0.0.1:1"}}, {"max_queue_bytes", 100}}, logger);
        for (uint64_t i = 0; i < 20 && refusedAt == 0; ++i)
        {
            try
            {
                connector.indexDataStream("events", "0123456789", R"({"payload":"0123456789"})");
            }
            catch (const IndexerConnectorException& e)
            {
                refusedAt = i;
                EXPECT_EQ(e.httpStatus(), 0);
                EXPECT_NE(std::string(e.what()).find("(80 of 100 bytes used)"), std::string::npos) << e.what();
            }
        }
        ASSERT_GE(refusedAt, 2U);
        ASSERT_LE(refusedAt, 4U);
        const uint64_t queued = connector.getQueueSize();
        EXPECT_TRUE(queued == 80U || queued == 0U) << queued;
        EXPECT_EQ(connector.getDroppedEvents(), 0U);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(std::to_string(refusedAt) + " queued documents dropped"), std::string::npos)
        << lines.back();
}

// The indexer stores the last bulk but its answer comes after the client gave up: those
// documents are neither stored for sure nor lost, and stored plus dropped stays within accepted.
TEST(ConnectorStopTest, FinalBulkWhoseAnswerIsLostIsCountedApart)
{
    FakeIndexer indexer;
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(1500));
    std::vector<std::string> lines;
    const auto logger = capturingLogger(lines);
    {
        IndexerConnectorAsync connector(
            {{"hosts", {indexer.url()}}, {"request_timeout_seconds", 1}, {"flush_interval_seconds", 60}}, logger);
        for (const char* id : {"a", "b", "c"})
        {
            connector.indexDataStream("events", id, R"({"n":1})");
        }
    }
    EXPECT_EQ(indexer.documents("events").size(), 3U);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("stopping: 0 queued documents dropped, 3 sent without an answer (outcome unknown)"),
              std::string::npos)
        << lines.back();
}

TEST(ConnectorStopTest, QueueSizeLeavesOutTheBulkBeingSent)
{
    FakeIndexer indexer;
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(1500));
    IndexerConnectorAsync connector(
        {{"hosts", {indexer.url()}}, {"max_queue_bytes", 100}, {"request_timeout_seconds", 1}, {"flush_interval_seconds", 0}},
        kQuietLogger);
    // Each document takes 40 bytes: one is in the bulk being sent, two more fill the queue.
    connector.indexDataStream("events", "0123456780", R"({"payload":"0123456789"})");
    ASSERT_TRUE(eventually([&] { return indexer.documents("events").size() == 1; }));
    connector.indexDataStream("events", "0123456781", R"({"payload":"0123456789"})");
    connector.indexDataStream("events", "0123456782", R"({"payload":"0123456789"})");
    EXPECT_THROW(connector.indexDataStream("events", "0123456783", R"({"payload":"0123456789"})"),
                 IndexerConnectorException);
    EXPECT_EQ(connector.getQueueSize(), 80U);
}

// A queue full behind a bulk on its way, while the indexer takes what it is sent: the producer
// waits for the room the bulk thread gives back instead of losing the document. (Before the
// indexer took any bulk, a full queue refuses at once: the test above.)
TEST(ConnectorRoomTest, AFullQueueWaitsWhileTheIndexerTakesItsBulks)
{
    FakeIndexer indexer;
    IndexerConnectorAsync connector(
        {{"hosts", {indexer.url()}}, {"max_queue_bytes", 100}, {"request_timeout_seconds", 5}, {"flush_interval_seconds", 0}},
        kQuietLogger);
    const auto index = [&](char n)
    { connector.indexDataStream("events", std::string("012345678") + n, R"({"payload":"0123456789"})"); };
    index('0');
    ASSERT_TRUE(eventually([&] { return indexer.documents("events").size() == 1; }));
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(300));
    index('1');
    ASSERT_TRUE(eventually([&] { return indexer.documents("events").size() == 2; }));
    // Each document takes 40 bytes: two fill the queue while the second bulk waits for its answer.
    index('2');
    index('3');
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(index('4'));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_TRUE(eventually([&] { return indexer.documents("events").size() == 5; }));
    EXPECT_EQ(connector.getDroppedEvents(), 0U);
}

TEST(ConnectorTransportTest, FailsOverToTheNextHost)
{
    FakeIndexer fake;
    fake.addDocument("idx", "a", {{"x", 1}});
    IndexerConnectorAsync connector(configFor({"http://127.0.0.1:1", fake.url()}), kQuietLogger);
    EXPECT_EQ(connector.search("idx", 10, {{"match_all", nlohmann::json::object()}})["total"]["value"], 1);

    std::vector<std::string> lines;
    const auto logger = capturingLogger(lines);
    IndexerConnectorAsync unreachable(configFor({"http://user:secret@127.0.0.1:1"}), logger);
    try
    {
        unreachable.search("idx", 10, {{"match_all", nlohmann::json::object()}});
        FAIL() << "no host answers";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.kind(), IndexerConnectorException::RetryBudgetExhausted);
        EXPECT_EQ(e.httpStatus(), 0);
    }
    // Besides the line on the key store, not reachable here.
    std::erase_if(lines, [](const std::string& line) { return line.find("key store") != std::string::npos; });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("http://127.0.0.1:1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
}

TEST_F(ConnectorTest, SearchesAnIndexWithASourceFilter)
{
    fake.addDocument("idx", "a", {{"space", {{"name", "one"}}}, {"other", 1}});
    fake.addDocument("idx", "b", {{"space", {{"name", "two"}}}, {"other", 2}});
    const auto hits = connector.search("idx",
                                       5,
                                       {{"term", {{"space.name", "two"}}}},
                                       nlohmann::json {{"includes", {"space.name"}}, {"excludes", nlohmann::json::array()}});
    EXPECT_EQ(hits["total"]["value"], 1);
    ASSERT_EQ(hits["hits"].size(), 1U);
    EXPECT_EQ(hits["hits"][0]["_id"], "b");
    EXPECT_EQ(hits["hits"][0]["_index"], "idx");
    EXPECT_EQ(hits["hits"][0]["_source"], nlohmann::json({{"space", {{"name", "two"}}}}));
    const auto body = fake.requests(Route::Search).back();
    EXPECT_EQ(body["size"], 5);
}

TEST_F(ConnectorTest, ReportsTheStatusOfAFailedSearch)
{
    try
    {
        connector.search("missing", 0, {{"match_all", nlohmann::json::object()}});
        FAIL() << "the index does not exist";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.httpStatus(), 404);
        EXPECT_EQ(e.kind(), IndexerConnectorException::Other);
        EXPECT_NE(std::string(e.what()).find("index_not_found_exception"), std::string::npos) << e.what();
    }
    fake.script(Route::Search, 200, "not json");
    fake.createIndex("idx");
    EXPECT_THROW(connector.search("idx", 0, {{"match_all", nlohmann::json::object()}}), IndexerConnectorException);
}

TEST_F(ConnectorTest, PagesThroughAPointInTime)
{
    for (int i = 0; i < 5; ++i)
    {
        fake.addDocument("a", "a" + std::to_string(i), {{"n", i}});
    }
    fake.addDocument("b", "b0", {{"n", 9}});
    const auto pit = connector.createPointInTime({"a", "b"}, "5m", true);
    EXPECT_EQ(pit.getKeepAlive(), "5m");
    // Documents added later are not in the snapshot.
    fake.addDocument("a", "late", {{"n", 10}});

    const nlohmann::json sort = nlohmann::json::parse(R"([{"_shard_doc":"asc"},{"_id":"asc"}])");
    const nlohmann::json all {{"match_all", nlohmann::json::object()}};
    std::vector<std::string> ids;
    std::optional<nlohmann::json> after;
    for (int page = 0; page < 10; ++page)
    {
        const auto hits = connector.search(pit, 4, all, sort, after);
        EXPECT_EQ(hits["total"]["value"], 6);
        for (const auto& hit : hits["hits"])
        {
            ids.push_back(hit["_id"]);
        }
        if (hits["hits"].size() < 4)
        {
            break;
        }
        after = hits["hits"].back()["sort"];
    }
    EXPECT_EQ(ids, (std::vector<std::string> {"a0", "a1", "a2", "a3", "a4", "b0"}));
    const auto request = fake.requests(Route::PitSearch).back();
    EXPECT_EQ(request["pit"]["id"], pit.getPitId());
    EXPECT_EQ(request["sort"], sort);

    connector.deletePointInTime(pit);
    EXPECT_EQ(fake.openPits(), 0U);
    try
    {
        connector.deletePointInTime(pit);
        FAIL() << "already deleted";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.httpStatus(), 404);
    }
    EXPECT_THROW(connector.createPointInTime({"a", "nothere"}, "5m", true), IndexerConnectorException);
}

namespace
{
// Counts the holds the documents of one text take and give back.
struct CountingKeeper
{
    std::atomic<int> holds {0};

    search_bridge::TextKeeper take()
    {
        ++holds;
        return {[](void* keeper, uint32_t given) noexcept { static_cast<CountingKeeper*>(keeper)->holds -= static_cast<int>(given); },
                this};
    }
};
} // namespace

// A document read where its keeper holds it keeps its hold until the indexer has it, or
// until the connector goes with it unsent; a refused one leaves it to the caller. What it
// counts against the room is what its keeper keeps for it, not its text's size.
TEST(ConnectorHeldTest, AHeldTextIsKeptUntilItsDocumentIsDoneWith)
{
    const std::string text = R"({"held":"where it was made"})";
    {
        FakeIndexer fake;
        CountingKeeper keeper;
        IndexerConnectorAsync connector {configFor({fake.url()}), kQuietLogger};
        ASSERT_TRUE(connector.tryIndexHeld("events", "h1", text, keeper.take(), 4096));
        ASSERT_TRUE(eventually([&] { return fake.documents("events").size() == 1; }));
        EXPECT_EQ(fake.documents("events")[0].source, nlohmann::json::parse(text));
        EXPECT_TRUE(eventually([&] { return keeper.holds == 0 && connector.getQueueSize() == 0; }));
    }
    {
        // Nothing answers: the room is spent on what the documents keep, then they are refused.
        FakeIndexer fake;
        fake.goDown();
        CountingKeeper keeper;
        auto config = configFor({fake.url()});
        config["max_queue_bytes"] = 10000;
        std::optional<IndexerConnectorAsync> connector(std::in_place, config, kQuietLogger);
        int queued = 0;
        for (int i = 0; i < 10; ++i)
        {
            const auto hold = keeper.take();
            if (connector->tryIndexHeld("events", "h" + std::to_string(i), text, hold, 4000))
            {
                ++queued;
            }
            else
            {
                hold.giveBack(1);
            }
        }
        EXPECT_GE(queued, 2);
        EXPECT_LE(queued, 3) << "the room bounds what the held documents keep";
        EXPECT_EQ(keeper.holds, queued) << "the refused ones left theirs to the caller";
        // A stop with documents in flight gives the rest back.
        connector.reset();
        EXPECT_EQ(keeper.holds, 0);
    }
}
