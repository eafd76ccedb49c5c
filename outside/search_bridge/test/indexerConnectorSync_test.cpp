// Tests of the session and sync connector against FakeIndexer: hosts, bulks, searches.
#include <gtest/gtest.h>

#include <search_bridge/indexerConnectorAsync.hpp>
#include <search_bridge/indexerConnectorSync.hpp>
#include <search_bridge/indexerSession.hpp>

#include "fakeIndexer.hpp"
#include "logLines.hpp"

using fakeindexer::FakeIndexer;
using fakeindexer::eventually;
using fakeindexer::Route;

namespace
{
// Passed wherever a test does not read log lines. ARetryLineCountsTheRetryAgainstItsBound gives
// its connector a collecting logger instead.
const search_bridge::Logger kQuiet {"test", nullptr};

// The one-second monitoring interval matters to the tests that take the host down and up: a longer
// one stretches every wait for isAvailable() to change.
nlohmann::json sessionConfig(const std::vector<std::string>& hosts)
{
    return {{"hosts", hosts}, {"monitoring_interval_seconds", 1}, {"request_timeout_seconds", 5}};
}

// Two quick retries: a budget runs out within a second.
const nlohmann::json kSyncConfig {{"max_retry_attempts", 2}, {"max_retry_delay_seconds", 1}, {"request_timeout_seconds", 5}};

// Turns the outcome of a call into a number a table can hold: the kind of the thrown exception, or
// -1 when nothing is thrown. In the cases below, 1 is a refusal, 2 a retry budget used up, 3
// conflicts that outlast the budget and 0 another refused by-query request. Any other exception
// type passes through and fails the test.
int32_t kindOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const IndexerConnectorException& e)
    {
        return e.kind();
    }
    return -1;
}

// Member order matters: the session needs the URL of a running fake, and the connector is built on
// the session. Destruction runs the other way, so the connector goes first. GoogleTest builds a
// new fixture for each test, so call counts start at zero.
class SyncConnectorTest : public ::testing::Test
{
protected:
    FakeIndexer fake;
    IndexerSession session {sessionConfig({fake.url()}), kQuiet};
    IndexerConnectorSync connector {kSyncConfig, session, kQuiet};

    // Keeps the order in which the fake lists its documents. The tests compare whole vectors, so a
    // change in that order fails them even when the same ids are stored.
    std::vector<std::string> ids(const std::string& index) const
    {
        std::vector<std::string> out;
        for (const auto& document : fake.documents(index))
        {
            out.push_back(document.id);
        }
        return out;
    }
};
} // namespace

TEST(IndexerSessionTest, RefusesUnusableHostsAndCertificateFiles)
{
    // An empty host list, a scheme other than HTTP and a CA path that does not exist. The
    // constructor itself has to throw; no request is made here.
    for (const auto& config : {nlohmann::json {{"hosts", nlohmann::json::array()}},
                               nlohmann::json {{"hosts", {"ftp://127.0.0.1:1"}}},
                               nlohmann::json {{"hosts", {"http://127.0.0.1:1"}},
                                               {"ssl", {{"certificate_authorities", {"/nonexistent/ca.pem"}}}}}})
    {
        EXPECT_THROW(IndexerSession(config, kQuiet), IndexerConnectorException) << config.dump();
    }
}

TEST(IndexerSessionTest, ReachabilityFollowsTheHostGoingDownAndComingBack)
{
    FakeIndexer fake(false);
    IndexerSession session(sessionConfig({fake.url()}), kQuiet);
    IndexerConnectorAsync async(nlohmann::json::object(), session, kQuiet);
    EXPECT_FALSE(session.isAvailable());
    EXPECT_FALSE(async.isAvailable());
    fake.comeUp();
    // Polled, because the session notices the change only at its next monitoring round.
    EXPECT_TRUE(eventually([&] { return session.isAvailable(); }));
    // Asserted without polling: the async connector has to report the state its session already
    // holds, not find out for itself.
    EXPECT_TRUE(async.isAvailable());
    EXPECT_GE(fake.calls(Route::Root), 1);
    fake.goDown();
    EXPECT_TRUE(eventually([&] { return !session.isAvailable(); }));
}

TEST_F(SyncConnectorTest, FlushAppliesVersionsDeletesAndCountsItsRequests)
{
    fake.addDocument("states", "gone", {{"a", 0}});
    connector.bulkIndex("newer", "states", R"({"v":5})", "5");
    // The body holds a raw line break between two tokens. Bulk requests are newline-delimited, so
    // sending it as it stands would cut the document into two lines.
    connector.bulkIndex("plain", "states", "{\"line\":\n\"x\"}");
    // Version 5 has to be stored before version 3 is sent, hence two flushes, which also give the
    // two requests counted below.
    connector.flush();
    // An older version meets the newer one: it stays and the call counts as done.
    connector.bulkIndex("newer", "states", R"({"v":3})", "3");
    connector.bulkDelete("gone", "states");
    // Deleting an id that does not exist must count as done, or the flush below would throw.
    connector.bulkDelete("never-there", "states");
    connector.flush();
    EXPECT_EQ(ids("states"), (std::vector<std::string> {"newer", "plain"}));
    EXPECT_EQ(fake.documents("states")[0].source, nlohmann::json({{"v", 5}}));
    EXPECT_EQ(fake.documents("states")[0].version, 5U);
    // The first bulk request is the one that carries version 5. With external_gte an equal version
    // is accepted too, so sending the same operation again is no conflict.
    const auto bulk = fake.requests(Route::Bulk).front().get<std::string>();
    EXPECT_NE(bulk.find(R"("version":5,"version_type":"external_gte")"), std::string::npos) << bulk;

    const auto stats = connector.takeBulkRequestStats();
    EXPECT_EQ(stats.requests, 2U);
    // The first body alone is smaller than the total, which shows that the second request was
    // counted as well.
    EXPECT_GT(stats.bytes, bulk.size());
    EXPECT_EQ(connector.takeBulkRequestStats().requests, 0U);
    // With nothing pending, a flush sends no request, so the count stays at 2.
    connector.flush();
    EXPECT_EQ(fake.calls(Route::Bulk), 2);
}

TEST_F(SyncConnectorTest, EachFailureHasItsKindAndLeavesNothingPending)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeIndexer&)> inject;
        int32_t kind;
        // Requests expected for the first flush. With two retries allowed, an exhausted budget
        // means 1 + 2 = 3.
        int bulkCalls;
    };
    // Item statuses are used up one per item, across requests. In {429, 201, 429, 429} the first
    // request leaves "a" busy and stores "b"; the two retries carry "a" alone and take the last
    // two values. A 400 or an unreadable answer is final, so those cases stop after one request.
    const std::vector<Case> cases {
        {"5xx to exhaustion", [](FakeIndexer& f) { f.failNext(Route::Bulk, 500, 3); }, 2, 3},
        {"429 to exhaustion", [](FakeIndexer& f) { f.failNext(Route::Bulk, 429, 3); }, 2, 3},
        {"429 items to exhaustion", [](FakeIndexer& f) { f.failNextItems({429, 201, 429, 429}); }, 2, 3},
        {"a rejected item", [](FakeIndexer& f) { f.failNextItems({201, 400}); }, 1, 1},
        {"a refused request", [](FakeIndexer& f) { f.failNext(Route::Bulk, 400); }, 1, 1},
        {"an unreadable answer", [](FakeIndexer& f) { f.script(Route::Bulk, 200, "not json"); }, 1, 1},
        {"one 503, then accepted", [](FakeIndexer& f) { f.failNext(Route::Bulk, 503); }, -1, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fake of its own for each case, so that neither counts nor unused injected failures
        // reach the next one.
        FakeIndexer fresh;
        IndexerSession freshSession(sessionConfig({fresh.url()}), kQuiet);
        IndexerConnectorSync sync(kSyncConfig, freshSession, kQuiet);
        c.inject(fresh);
        sync.bulkIndex("a", "states", R"({"n":1})");
        sync.bulkIndex("b", "states", R"({"n":2})");
        EXPECT_EQ(kindOf([&] { sync.flush(); }), c.kind);
        EXPECT_EQ(fresh.calls(Route::Bulk), c.bulkCalls);
        // Statistics count every attempt, failed ones included, and are kept even when the flush
        // throws.
        EXPECT_EQ(sync.takeBulkRequestStats().requests, static_cast<uint64_t>(c.bulkCalls));
        // Nothing of the failed batch rides along with the next one.
        sync.bulkIndex("c", "states", R"({"n":3})");
        sync.flush();
        const auto last = fresh.requests(Route::Bulk).back().get<std::string>();
        EXPECT_EQ(last.find(R"("_id":"a")"), std::string::npos) << last;
        EXPECT_NE(last.find(R"("_id":"c")"), std::string::npos) << last;
    }
}

TEST_F(SyncConnectorTest, RefusedItemsAreNamedByPositionAndTheRestOfTheFlushLands)
{
    struct Case
    {
        const char* name;
        uint64_t maxBulkSize; // 1: one request per operation
        // One status per item in the order sent, retries included; 0 lets the fake handle the item
        // normally.
        std::vector<int> itemStatuses;
        // Positions in the order the operations were queued since the last flush, whichever
        // request carried them.
        std::vector<std::size_t> rejected;
        std::vector<std::string> stored;
    };
    // In the third case "a" gets 429, "b" 400, and "c" and "d" are stored; the fifth status
    // belongs to the retry of "a". It therefore lands last, giving c, d, a, while "b" keeps
    // position 1. In the second case the positions 1 and 3 run on across four separate requests.
    const std::vector<Case> cases {
        {"one request", 0, {0, 0, 400, 0}, {2}, {"a", "b", "d"}},
        {"one request per operation", 1, {0, 400, 0, 400}, {1, 3}, {"a", "c"}},
        {"a busy item retried beside a refused one", 0, {429, 400, 0, 0, 0}, {1}, {"c", "d", "a"}},
        {"every item", 0, {400, 400, 400, 400}, {0, 1, 2, 3}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeIndexer fresh;
        IndexerSession freshSession(sessionConfig({fresh.url()}), kQuiet);
        auto config = kSyncConfig;
        // 0 leaves the connector's own default cap in place.
        if (c.maxBulkSize != 0)
        {
            config["max_bulk_size"] = c.maxBulkSize;
        }
        IndexerConnectorSync sync(config, freshSession, kQuiet);
        fresh.failNextItems(c.itemStatuses);
        for (const char* id : {"a", "b", "c", "d"})
        {
            sync.bulkIndex(id, "states", R"({"n":1})");
        }
        try
        {
            sync.flush();
            // Without this, a flush that returns normally would skip the checks in the handler and
            // pass.
            ADD_FAILURE() << "no exception";
        }
        catch (const IndexerConnectorException& e)
        {
            EXPECT_EQ(e.kind(), IndexerConnectorException::DocumentsRejected);
            EXPECT_EQ(e.rejectedOperations(), c.rejected);
        }
        std::vector<std::string> stored;
        for (const auto& document : fresh.documents("states"))
        {
            stored.push_back(document.id);
        }
        EXPECT_EQ(stored, c.stored);
        // Positions count from the flush before: the next one starts again at 0.
        fresh.failNextItems({400});
        sync.bulkIndex("e", "states", R"({"n":1})");
        try
        {
            sync.flush();
            ADD_FAILURE() << "no exception";
        }
        catch (const IndexerConnectorException& e)
        {
            EXPECT_EQ(e.rejectedOperations(), std::vector<std::size_t> {0});
        }
    }

    // A failure of the whole request names no operation.
    fake.failNext(Route::Bulk, 400);
    connector.bulkIndex("a", "states", "{}");
    try
    {
        connector.flush();
        ADD_FAILURE() << "no exception";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.kind(), IndexerConnectorException::DocumentsRejected);
        // The kind is the same as for single refused items, so an empty list does not mean that
        // nothing was refused: the caller cannot tell which operations failed.
        EXPECT_TRUE(e.rejectedOperations().empty());
    }
}

TEST(SyncConnectorLogTest, ARetryLineCountsTheRetryAgainstItsBound)
{
    FakeIndexer fake;
    loglines::Lines lines;
    IndexerSession session(sessionConfig({fake.url()}), kQuiet);
    IndexerConnectorSync connector(kSyncConfig, session, lines.logger());
    // Two failures just fit the budget of two retries: the third attempt succeeds and flush() does
    // not throw.
    fake.failNext(Route::Bulk, 503, 2);
    connector.bulkIndex("a", "states", "{}");
    connector.flush();
    // The number is that of the retry about to start, not of the attempt that failed, so the first
    // failure already reads "retry 1 of 2".
    EXPECT_TRUE(lines.contains("Bulk request of 1 operations failed (HTTP status 503: injected_failure: failing on "
                               "request); retry 1 of 2"));
    EXPECT_TRUE(lines.contains("; retry 2 of 2"));
}

TEST_F(SyncConnectorTest, SplitsWhatTheIndexerFindsTooLargeAndKeepsToTheBulkCap)
{
    fake.script(Route::Bulk, 413, "{}");
    connector.bulkIndex("a", "states", R"({"n":1})");
    connector.bulkIndex("b", "states", R"({"n":2})");
    connector.flush();
    // One request with both operations is answered 413, then each half goes out alone: 1 + 2 = 3.
    // The scripted answer serves one call only.
    EXPECT_EQ(fake.calls(Route::Bulk), 3);
    EXPECT_EQ(ids("states").size(), 2U);

    // Each operation is larger than a one-byte cap, yet must still be sent, alone in its request.
    // That adds two calls to the three above.
    IndexerConnectorSync small({{"max_bulk_size", 1}}, session, kQuiet);
    small.bulkIndex("c", "states", R"({"n":3})");
    small.bulkIndex("d", "states", R"({"n":4})");
    small.flush();
    EXPECT_EQ(fake.calls(Route::Bulk), 5);
}

TEST_F(SyncConnectorTest, RefusesTextTheActionLineCannotCarry)
{
    EXPECT_EQ(kindOf([&] { connector.bulkIndex("", "states", "{}"); }), 1);
    EXPECT_EQ(kindOf([&] { connector.bulkIndex("a", "", "{}"); }), 1);
    // The byte 0xff is not valid UTF-8 and so cannot stand in a JSON string.
    EXPECT_EQ(kindOf([&] { connector.bulkIndex("a\xff", "states", "{}"); }), 1);
    // The version goes into the action line as a bare number, without quotes. Text like this would
    // add a key of its own to that line, so only a number may pass.
    EXPECT_EQ(kindOf([&] { connector.bulkIndex("a", "states", "{}", "1,\"x\":2"); }), 1);
    // A quote is legal once escaped, so this id is accepted and has to come back unchanged.
    EXPECT_EQ(kindOf([&] { connector.bulkIndex("a\"b", "states", "{}"); }), -1);
    // Only the accepted operation is pending; a refused call must leave nothing queued.
    connector.flush();
    EXPECT_EQ(ids("states"), (std::vector<std::string> {"a\"b"}));
}

TEST_F(SyncConnectorTest, ByQueryCallsRunAtOnceScopedToTheAgentAndCluster)
{
    const auto stamped = [](const char* agent, const char* cluster)
    { return nlohmann::json {{"kelto", {{"agent", {{"id", agent}}}, {"cluster", {{"name", cluster}}}}}}; };
    // Only "1" and "2" match in full. "3" differs in agent, "4" in cluster, and "5" lies outside
    // the index pattern.
    fake.addDocument("kelto-states-a", "1", stamped("001", "c1"));
    fake.addDocument("kelto-states-b", "2", stamped("001", "c1"));
    fake.addDocument("kelto-states-b", "3", stamped("002", "c1"));
    fake.addDocument("kelto-states-b", "4", stamped("001", "c2"));
    fake.addDocument("other", "5", stamped("001", "c1"));
    connector.bulkIndex("pending", "kelto-states-a", "{}");
    connector.deleteByQuery("kelto-states-*", "001", "c1");
    // A by-query call does not flush what is queued: "pending" is still unsent, which is also why
    // the index below is empty.
    EXPECT_EQ(fake.calls(Route::Bulk), 0);
    EXPECT_TRUE(fake.documents("kelto-states-a").size() == 0);
    EXPECT_EQ(ids("kelto-states-b"), (std::vector<std::string> {"3", "4"}));
    EXPECT_EQ(ids("other"), (std::vector<std::string> {"5"}));
    const nlohmann::json expected {
        {"query",
         {{"bool",
           {{"filter",
             {{{"term", {{"kelto.agent.id", "001"}}}}, {{"term", {{"kelto.cluster.name", "c1"}}}}}}}}}}};
    EXPECT_EQ(fake.requests(Route::DeleteByQuery).back(), expected);

    const nlohmann::json update {{"query", {{"term", {{"kelto.agent.id", "002"}}}}},
                                 {"script", {{"lang", "painless"}, {"source", "ctx.op = 'noop'"}}}};
    // The body is passed on unchanged, and a missing index among the names is no failure.
    connector.executeUpdateByQuery({"kelto-states-b", "kelto-states-missing"}, update);
    EXPECT_EQ(fake.requests(Route::UpdateByQuery).back(), update);
    // A missing index holds nothing to delete.
    EXPECT_NO_THROW(connector.deleteByQuery("kelto-states-absent", "001", "c1"));
}

TEST_F(SyncConnectorTest, ByQueryConflictsAreRetriedWithinTheBudgetThenReported)
{
    fake.createIndex("kelto-states-a");
    fake.failNext(Route::DeleteByQuery, 409);
    connector.deleteByQuery("kelto-states-a", "001", "");
    // One conflict and one repeat that succeeds: two calls, one conflict retry in the statistics.
    EXPECT_EQ(fake.calls(Route::DeleteByQuery), 2);
    EXPECT_EQ(connector.takeBulkRequestStats().conflictRetries, 1U);

    // Three failures use up the first attempt and both retries. Conflicts then report 3, while a
    // busy indexer reports 2.
    fake.failNext(Route::UpdateByQuery, 409, 3);
    EXPECT_EQ(kindOf([&] { connector.executeUpdateByQuery({"kelto-states-a"}, {{"query", {{"match_all", {}}}}}); }), 3);
    fake.failNext(Route::UpdateByQuery, 429, 3);
    EXPECT_EQ(kindOf([&] { connector.executeUpdateByQuery({"kelto-states-a"}, {{"query", {{"match_all", {}}}}}); }), 2);
    fake.failNext(Route::DeleteByQuery, 400);
    // A 400 is not retried, and reports 0 here, where the same status on a bulk request reports 1.
    EXPECT_EQ(kindOf([&] { connector.deleteByQuery("kelto-states-a", "001", ""); }), 0);
}

TEST_F(SyncConnectorTest, SearchesSortByAFieldPageAfterAValueAndCount)
{
    // Sorted by hash the ids are 2 (a), then 1 and 3 (both b), then 4 (c). The page of two ends
    // between the equal values.
    for (const auto& [id, hash] : std::vector<std::pair<std::string, std::string>> {{"1", "b"}, {"2", "a"}, {"3", "b"}, {"4", "c"}})
    {
        fake.addDocument("kelto-states-a", id, {{"checksum", {{"hash", {{"sha1", hash}}}}}});
    }
    nlohmann::json page {{"query", {{"match_all", nlohmann::json::object()}}},
                         {"sort", {{{"checksum.hash.sha1", "asc"}}}},
                         {"size", 2}};
    auto answer = connector.executeSearchQuery("kelto-states-a", page);
    ASSERT_EQ(answer["hits"]["hits"].size(), 2U);
    EXPECT_EQ(answer["hits"]["hits"][1]["sort"], nlohmann::json::array({"b"}));
    page["search_after"] = {"b"};
    answer = connector.executeSearchQuery("kelto-states-a", page);
    // The search resumes after the value "b", not after a document, so the other "b" is on neither
    // page. Reading every document this way needs a sort value that is unique.
    ASSERT_EQ(answer["hits"]["hits"].size(), 1U);
    EXPECT_EQ(answer["hits"]["hits"][0]["_id"], "4");

    fake.capTotalHits(1);
    const nlohmann::json count {{"query", {{"term", {{"checksum.hash.sha1", "b"}}}}}, {"size", 0}, {"track_total_hits", true}};
    answer = connector.executeSearchQuery("kelto-states-a", count);
    // The fake caps totals at 1, so a count of 2 shows that track_total_hits reached it.
    EXPECT_EQ(answer["hits"]["total"]["value"], 2);
    EXPECT_TRUE(answer["hits"]["hits"].empty());

    // A single 503 is enough: a search is not retried, unlike a flush, which would absorb it.
    fake.failNext(Route::Search, 503);
    try
    {
        connector.executeSearchQuery("kelto-states-a", count);
        ADD_FAILURE() << "no exception";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.httpStatus(), 503);
    }
}

TEST_F(SyncConnectorTest, ASearchOnAnIndexNobodyWroteFindsNothing)
{
    const nlohmann::json page {{"query", {{"match_all", nlohmann::json::object()}}}, {"size", 10}};
    const auto answer = connector.executeSearchQuery("kelto-states-never-written", page);
    // The 404 for a missing index becomes an ordinary empty answer, so callers can read hits and
    // total without a special case.
    EXPECT_EQ(answer["hits"]["hits"], nlohmann::json::array());
    EXPECT_EQ(answer["hits"]["total"]["value"], 0);
    EXPECT_EQ(fake.calls(Route::Search), 1);

    // Any other 404 is still a failure.
    fake.script(Route::Search, 404, R"({"error":{"type":"resource_not_found_exception","reason":"x"},"status":404})");
    // Same status, other error type: the connector must judge by the type in the body, not by 404
    // alone.
    try
    {
        connector.executeSearchQuery("kelto-states-never-written", page);
        ADD_FAILURE() << "no exception";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_EQ(e.httpStatus(), 404);
    }
}

TEST_F(SyncConnectorTest, AnIndexerThatIsDownExhaustsTheBudget)
{
    fake.goDown();
    connector.bulkIndex("a", "states", "{}");
    // A host that cannot be reached is retried like a 5xx answer and ends with the same kind.
    EXPECT_EQ(kindOf([&] { connector.flush(); }), 2);
    EXPECT_FALSE(connector.isAvailable());
    EXPECT_EQ(kindOf([&] { connector.deleteByQuery("states", "001", ""); }), 2);
    fake.comeUp();
    connector.bulkIndex("b", "states", "{}");
    connector.flush();
    EXPECT_TRUE(connector.isAvailable());
    // "a" is gone for good: a failed flush drops its operations, so a caller who still wants them
    // must queue them again.
    EXPECT_EQ(ids("states"), (std::vector<std::string> {"b"}));
}

TEST(AsyncOverSessionTest, IndexesReplacesDeletesAndLetsTheIndexerNameDocuments)
{
    FakeIndexer fake;
    IndexerSession session(sessionConfig({fake.url()}), kQuiet);
    IndexerConnectorAsync async({{"flush_interval_seconds", 0}}, session, kQuiet);
    fake.addDocument("kelto-agent-config", "001", {{"old", true}});
    fake.addDocument("kelto-agent-stats", "001", {{"old", true}});
    async.index("001", "kelto-agent-config", R"({"new":true})");
    async.deleteById("001", "kelto-agent-stats");
    async.deleteById("002", "kelto-agent-stats");
    async.indexDataStream("events", R"({"e":1})");
    // Asserted rather than expected, because the lines below read element 0 of "events".
    ASSERT_TRUE(eventually([&] { return fake.documents("events").size() == 1 && fake.documents("kelto-agent-stats").empty(); }));
    // Equality with the whole source shows that the document was replaced, not merged: "old" must
    // be gone.
    EXPECT_TRUE(eventually([&] { return fake.documents("kelto-agent-config")[0].source == nlohmann::json({{"new", true}}); }));
    EXPECT_FALSE(fake.documents("events")[0].id.empty());
    // Deleting "002", which never existed, must not count as a dropped event.
    EXPECT_EQ(async.getDroppedEvents(), 0U);
    // Unusable arguments throw in the calling thread at once, rather than being queued and lost
    // later.
    EXPECT_THROW(async.index("", "kelto-agent-config", "{}"), IndexerConnectorException);
    EXPECT_THROW(async.deleteById("", "kelto-agent-config"), IndexerConnectorException);
    EXPECT_THROW(async.indexDataStream("events", ""), IndexerConnectorException);
}
