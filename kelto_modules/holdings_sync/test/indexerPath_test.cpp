// The module over the production indexer adapters and the library's connectors, against the
// fake indexer: what reaches the indexer, and what each indexer failure answers.
#include <holdings_sync/inventorySyncServerFacade.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <openssl/sha.h>
#include <unistd.h>

#include "endpointSupport.hpp"
#include "fakeIndexer.hpp"
#include "fakeScanner.hpp"
#include "inventorySyncServerFacade/productionFactories.hpp"
#include "logCapture.hpp"
#include "pipelineSupport.hpp"
#include "vd/flawScannerLibrary.hpp"
#include "udsClient.hpp"

namespace
{

using Facade = invsync::InventorySyncServerFacade;
using fakeindexer::Route;
using nlohmann::json;

constexpr const char* kPackages = "kelto-states-inventory-packages";

// The id the module gives an agent's document.
std::string docId(const std::string& agentId, const std::string& id)
{
    // docId("003", "lib") gives "cluster-a_003_lib". The first part must equal
    // record.cluster_name, and an empty id leaves the bare prefix "cluster-a_001_", which can be
    // searched for in a bulk body.
    return "cluster-a_" + agentId + "_" + id;
}

// The source is taken by value and extended, so stamped("007", hashed("aa")) keeps its checksum
// and gains the agent and cluster fields that the module's scoped queries match on.
json stamped(const std::string& agentId, json source = json::object())
{
    source["kelto"]["agent"]["id"] = agentId;
    source["kelto"]["cluster"]["name"] = "cluster-a";
    return source;
}

// Gives 40 lower-case hex digits, the high half of each byte first: 0xA3 becomes "a3".
std::string sha1Hex(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // The byte has to be unsigned: a negative value shifted right would index before the start of
    // the digit string.
    for (const unsigned char byte : digest)
    {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0xF];
    }
    return hex;
}

// SetUp prepares the facade but does not start it, so a test can still change record or section
// before startServing. The facade's connectors are the production ones and talk to the fake
// indexer by its URL.
struct IndexerPathTest : ::testing::Test
{
    synctest::LogCapture logs;
    // The process id and the test name keep runs side by side apart. The socket lies inside this
    // directory, so a long test name also lengthens the socket path, and a Unix socket address on
    // Linux holds only 108 bytes.
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("indexer-path-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string socketPath;
    fakeindexer::FakeIndexer indexer;
    std::shared_ptr<synctest::FakeScanner> scanner = std::make_shared<synctest::FakeScanner>();
    // Declared after indexer and scanner, so it is destroyed before them and nothing it still runs
    // can outlive the fakes it talks to.
    std::unique_ptr<Facade> facade;
    holdings_sync_config_t record {};
    json section;

    void SetUp() override
    {
        std::filesystem::create_directories(directory);
        socketPath = (directory / "s.sock").string();
        // docId, stamped and the cluster term in the first test spell out this same name; they
        // have to change together.
        std::strcpy(record.cluster_name, "cluster-a");
        std::strcpy(record.socket_path, socketPath.c_str());
        record.sync_workers = 2;
        record.vd_workers = 1;
        // This is the page size of the checksum search. The checksum test depends on two, so that
        // its three hashes do not fit on one page.
        record.session_query_batch_size = 2;
        // The 9000-byte body in OtherRoutesTheCapAndRefusals has to stay above this limit to be
        // answered 413.
        record.max_body_size = 8192;
        record.indexer_monitoring_interval_seconds = 1;
        // Two quick retries: a budget runs out within a second.
        record.indexer_sync_max_retry_attempts = 2;
        record.indexer_sync_max_retry_duration_seconds = 10;
        record.indexer_sync_max_retry_delay_seconds = 1;
        // The inner braces make a one-element array, so hosts is a list even with a single URL.
        section = {{"hosts", {indexer.url()}}, {"flush_interval_seconds", 0}};
        auto factories = invsync::productionFactories();
        // Only the scanner is replaced. The same fake is returned whatever the flag says, and the
        // lambda reads the member when it is called.
        factories.scanner = [this](bool) { return scanner; };
        facade = std::make_unique<Facade>(std::move(factories));
    }

    void TearDown() override
    {
        // Stopped before the directory goes, since the socket lives in it. Tests that have already
        // stopped the facade come through here too, so a repeated stop has to be harmless.
        facade->stop();
        std::filesystem::remove_all(directory);
    }

    // A failed ASSERT leaves this helper, not the test that called it. It also serves for a
    // restart, as the same facade can be started again after a stop.
    void startServing()
    {
        ASSERT_TRUE(facade->start({}, record, section));
        // Served once a connect is taken, not once the file is there.
        ASSERT_TRUE(synctest::waitUntil([&] { return synctest::accepts(socketPath); }));
    }

    std::string post(const std::string& target, const std::string& body, const std::string& agentId)
    {
        return synctest::exchange(socketPath, synctest::postText(target, body, agentId));
    }

    // The agent is given twice, in the plan's body and with the request. Tests normally pass the
    // same id; a mismatch is how the 403 case is made.
    int postSession(const synctest::BodyPlan& plan, const std::string& agentId)
    {
        return synctest::statusOf(post("/stateful", synctest::buildBody(plan), agentId));
    }

    /// 0 until registered: the server's own metrics come just after its socket.
    uint64_t counter(const std::string& name)
    {
        // An unregistered name reads 0 just like an idle counter. Where a 0 must mean "nothing is
        // live", the caller first checks that the metric exists, as the stop test does.
        const auto metric = facade->metrics()->get(name);
        return metric ? metric->value() : 0;
    }

    static size_t linesWith(int level, const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : synctest::LogCapture::texts(level))
        {
            // The comparison adds 0 or 1, so a line holding the text twice still counts once.
            n += line.find(text) != std::string::npos;
        }
        return n;
    }

    const fakeindexer::Document* find(const std::string& index, const std::string& id)
    {
        // The returned pointer points into this copy. The next find on the same thread replaces
        // it, so finish with one document before looking up another; comparing the result with
        // null is fine in any order.
        static thread_local std::vector<fakeindexer::Document> held;
        held = indexer.documents(index);
        for (const auto& document : held)
        {
            if (document.id == id)
            {
                return &document;
            }
        }
        return nullptr;
    }
};

// Modes 2 and 4 are used with this plan, and both end in an update by query. The groups are in the
// plan for either mode; the first test checks them in the script of the mode 4 request.
synctest::BodyPlan modePlan(const std::string& agentId, int8_t mode)
{
    synctest::BodyPlan plan;
    plan.agentId = agentId;
    plan.mode = mode;
    plan.payloadType = 0;
    plan.indices = {kPackages};
    plan.groups = {"default", "web"};
    return plan;
}

// No index is named here, so BodyPlan's own defaults apply. The checksum test seeds
// kelto-states-fim-files, which is the index these sessions are compared with.
synctest::BodyPlan checksumPlan(const std::string& agentId, const std::string& checksum)
{
    synctest::BodyPlan plan;
    plan.agentId = agentId;
    plan.mode = 1;
    plan.payloadType = 3;
    plan.checksum = checksum;
    return plan;
}

TEST_F(IndexerPathTest, SessionsLandStampedAndScopedCallsReachTheIndexer)
{
    startServing();
    const auto statuses = synctest::postFromAgents(socketPath,
                                                   4,
                                                   [](const std::string& agent)
                                                   {
                                                       auto plan = synctest::bulkPlan(agent, "pkg");
                                                       // The second value gives each of the four agents two
                                                       // documents, hence the eight expected below. Its
                                                       // version of 4 must arrive as the indexed document's
                                                       // version.
                                                       plan.values.push_back({.id = "lib", .version = 4});
                                                       return synctest::buildBody(plan);
                                                   });
    EXPECT_EQ(statuses, std::vector<int>(4, 200));
    ASSERT_EQ(indexer.documents(kPackages).size(), 8U);
    const auto* document = find(kPackages, docId("003", "lib"));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->version, 4U);
    EXPECT_EQ(document->source["kelto"]["agent"]["id"], "003");
    EXPECT_EQ(document->source["kelto"]["cluster"]["name"], "cluster-a");
    EXPECT_EQ(document->source["package"]["name"], "curl");

    // Metadata and groups: update-by-query bodies scoped to the agent and the cluster.
    const json agentTerm {{"term", {{"kelto.agent.id", "002"}}}};
    const json clusterTerm {{"term", {{"kelto.cluster.name", "cluster-a"}}}};
    for (const int8_t mode : {2, 4})
    {
        ASSERT_EQ(postSession(modePlan("002", mode), "002"), 200) << int(mode);
        // The reply comes after the update, so the last recorded request is this session's. The
        // body is kept in a local because must refers into it.
        const auto body = indexer.requests(Route::UpdateByQuery).back();
        const auto& must = body["query"]["bool"]["must"];
        // Searched for rather than compared as a whole: the update may carry further conditions,
        // and their order does not matter here.
        EXPECT_NE(std::find(must.begin(), must.end(), agentTerm), must.end()) << body.dump();
        EXPECT_NE(std::find(must.begin(), must.end(), clusterTerm), must.end()) << body.dump();
        EXPECT_EQ(body["script"]["lang"], "painless");
    }
    EXPECT_EQ(indexer.requests(Route::UpdateByQuery).back()["script"]["params"]["groups"], json({"default", "web"}));

    // Cleans delete the agent's documents of the index and nobody else's.
    synctest::BodyPlan clean;
    clean.agentId = "002";
    clean.payloadType = 2;
    clean.cleans = {std::string(kPackages)};
    ASSERT_EQ(postSession(clean, "002"), 200);
    const auto deletion = indexer.requests(Route::DeleteByQuery).back();
    // Compared exactly, unlike the update: a missing term would widen the deletion to other agents
    // or clusters, and an extra one would leave documents behind.
    EXPECT_EQ(deletion["query"]["bool"]["filter"], json::array({agentTerm, clusterTerm}));
    EXPECT_EQ(find(kPackages, docId("002", "pkg")), nullptr);
    EXPECT_NE(find(kPackages, docId("001", "pkg")), nullptr);
}

TEST_F(IndexerPathTest, ChecksumMatchesWhenEqualHashesSpanAPage)
{
    const auto hashed = [](const char* hash) { return json {{"checksum", {{"hash", {{"sha1", hash}}}}}}; };
    // The agent's hashes in order are "aa", "bb", "bb", so the text that gets hashed is "aabbbb".
    // The document of agent 008 must stay out, or the text would end in "cc".
    indexer.addDocument("kelto-states-fim-files", "007_a", stamped("007", hashed("aa")));
    indexer.addDocument("kelto-states-fim-files", "007_b", stamped("007", hashed("bb")));
    indexer.addDocument("kelto-states-fim-files", "007_c", stamped("007", hashed("bb")));
    indexer.addDocument("kelto-states-fim-files", "008_a", stamped("008", hashed("cc")));
    startServing();
    auto plan = checksumPlan("007", sha1Hex("aabbbb"));
    // Pages of two: "aa","bb" and then nothing after "bb"; the count finds the second "bb".
    EXPECT_EQ(postSession(plan, "007"), 200);
    const auto searches = indexer.requests(Route::Search);
    ASSERT_EQ(searches.size(), 3U);
    // Size 0 marks the count query, sent between the full first page and the empty page after it.
    EXPECT_EQ(searches[1]["size"], 0);
    // This is the sum that a walk skipping equal hashes would reach, one "bb" short. Its 409 shows
    // that the repeated hash is really counted.
    plan.checksum = sha1Hex("aabb");
    EXPECT_EQ(postSession(plan, "007"), 409);
}

TEST_F(IndexerPathTest, AChecksumOfAnIndexNoAgentWroteYetIsTheChecksumOfNothing)
{
    startServing();
    // Nothing was seeded, so the module has to treat the missing index as an empty list of hashes,
    // whose checksum is the SHA-1 of the empty text.
    EXPECT_EQ(postSession(checksumPlan("007", sha1Hex("")), "007"), 200);
    EXPECT_EQ(postSession(checksumPlan("007", sha1Hex("aa")), "007"), 409);
    EXPECT_GE(indexer.calls(Route::Search), 2);
    // A missing index must end in a match or a mismatch, not in a server error.
    EXPECT_EQ(counter("sync.requests.total.500"), 0U);
}

TEST_F(IndexerPathTest, ARefusedDocumentFailsOnlyTheSessionThatSentIt)
{
    // One shard: the three sessions queued behind a slow commit go out in one group commit.
    record.sync_workers = 1;
    startServing();
    // The answer is held back for half a second, which is the time the other three sessions have
    // to pile up in the shard's queue.
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(500));
    std::thread first([&] { EXPECT_EQ(postSession(synctest::bulkPlan("010", "pkg"), "010"), 200); });
    ASSERT_TRUE(synctest::waitUntil([&] { return indexer.calls(Route::Bulk) == 1; }));
    // The first commit is carried out already: these statuses go to the next one.
    indexer.failNextItems({0, 400, 0});
    const std::vector<std::string> agents {"011", "012", "013"};
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<int> statuses(agents.size(), 0);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < agents.size(); ++i)
    {
        // The index is captured by value because the loop moves on while the thread runs; what is
        // captured by reference outlives the joins below.
        clients.emplace_back([&, i] { statuses[i] = postSession(synctest::bulkPlan(agents[i], "pkg"), agents[i]); });
    }
    // An EXPECT, since leaving the test here would destroy threads that are not yet joined, and
    // that terminates the process.
    EXPECT_TRUE(synctest::waitUntil([&] { return counter("sync.shard.0.depth") == agents.size(); }));
    first.join();
    for (auto& client : clients)
    {
        client.join();
    }
    // One call for the first session and one for the three queued together. A third would mean the
    // group was split and the injected statuses fell elsewhere.
    ASSERT_EQ(indexer.calls(Route::Bulk), 2);
    std::vector<std::string> failed;
    for (size_t i = 0; i < agents.size(); ++i)
    {
        // The middle item is refused, but which agent sent it depends on the order the threads
        // reached the queue, so the loop finds out.
        if (statuses[i] == 500)
        {
            failed.push_back(agents[i]);
            EXPECT_EQ(find(kPackages, docId(agents[i], "pkg")), nullptr);
        }
        else
        {
            EXPECT_EQ(statuses[i], 200) << agents[i];
            EXPECT_NE(find(kPackages, docId(agents[i], "pkg")), nullptr) << agents[i];
        }
    }
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(counter("sync.bulk.flush.failures.documents"), 1U);
    EXPECT_EQ(counter("sync.bulk.sessions.failed"), 1U);
    // The first session and the two accepted members of the group.
    EXPECT_EQ(counter("sync.requests.total.200"), 3U);
    // Resent, it lands.
    EXPECT_EQ(postSession(synctest::bulkPlan(failed[0], "pkg"), failed[0]), 200);
    EXPECT_NE(find(kPackages, docId(failed[0], "pkg")), nullptr);
}

TEST_F(IndexerPathTest, OtherRoutesTheCapAndRefusals)
{
    // Elsewhere an agent's next session may arrive before its answered one has freed the place.
    record.max_sessions_per_agent = 1;
    startServing();
    ASSERT_EQ(synctest::statusOf(post("/config", R"({"modules":{"m":{}}})", "007")), 200);
    ASSERT_EQ(synctest::statusOf(post("/stats", R"({"modules":{"m":{}}})", "007")), 200);
    // The reply to these two routes does not wait for the document to be written, so the test
    // polls. The documents carry the bare agent id, not the cluster-prefixed one.
    EXPECT_TRUE(fakeindexer::eventually([&] { return find("kelto-agent-config", "007") && find("kelto-agent-stats", "007"); }));
    EXPECT_EQ(find("kelto-agent-config", "007")->source["kelto"]["agent"]["id"], "007");

    ASSERT_EQ(postSession(synctest::bulkPlan("007", "pkg"), "007"), 200);
    ASSERT_EQ(synctest::statusOf(post("/_internal/agents/delete", R"({"agent_id":"007"})", "")), 200);
    EXPECT_EQ(indexer.requests(Route::DeleteByQuery).back()["query"]["bool"]["filter"][0],
              json({{"term", {{"kelto.agent.id", "007"}}}}));
    // Removal of the config and stats documents is polled for in the same way, while the inventory
    // documents must be gone as soon as the reply is in.
    EXPECT_TRUE(fakeindexer::eventually([&] { return !find("kelto-agent-config", "007") && !find("kelto-agent-stats", "007"); }));
    EXPECT_EQ(find(kPackages, docId("007", "pkg")), nullptr);
    EXPECT_EQ(synctest::statusOf(synctest::exchange(socketPath, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")), 200);

    // One session per agent at a time: the second waits on nothing and is refused.
    const auto bulks = indexer.calls(Route::Bulk);
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(600));
    std::thread first([&] { EXPECT_EQ(postSession(synctest::bulkPlan("009", "one"), "009"), 200); });
    // Once this bulk call is seen, agent 009's first session surely holds the agent's single
    // place, so the second cannot slip in ahead of it.
    EXPECT_TRUE(synctest::waitUntil([&] { return indexer.calls(Route::Bulk) == bulks + 1; }));
    EXPECT_EQ(postSession(synctest::bulkPlan("009", "two"), "009"), 503);
    first.join();

    // The body says 007 but the request is sent as 008.
    EXPECT_EQ(postSession(synctest::bulkPlan("007", "pkg"), "008"), 403);
    EXPECT_EQ(synctest::statusOf(post("/stateful", "not a session", "007")), 400);
    EXPECT_EQ(synctest::statusOf(post("/stateful", std::string(9000, 'x'), "007")), 413);
}

TEST_F(IndexerPathTest, EachIndexerFailureHasItsAnswerAndNothingRidesAlong)
{
    startServing();
    // One failure to arm in the fake, the session that runs into it, and the status and counter
    // that must show it.
    struct Case
    {
        const char* name;
        std::function<void(fakeindexer::FakeIndexer&)> inject;
        synctest::BodyPlan plan;
        int status;
        const char* counter;
    };
    // Three failures use up the first try and both retries of the budget set in SetUp; with two,
    // the last retry would succeed. Exhausted conflicts are answered 503, the other three cases
    // 500.
    const std::vector<Case> cases {
        {"500 to exhaustion", [](auto& f) { f.failNext(Route::Bulk, 500, 3); }, synctest::bulkPlan("001", "a"), 500,
         "sync.bulk.flush.failures.exhausted"},
        {"429 to exhaustion", [](auto& f) { f.failNext(Route::Bulk, 429, 3); }, synctest::bulkPlan("001", "b"), 500,
         "sync.bulk.flush.failures.exhausted"},
        {"a rejected item", [](auto& f) { f.failNextItems({400}); }, synctest::bulkPlan("001", "c"), 500,
         "sync.bulk.flush.failures.documents"},
        {"conflicts to exhaustion", [](auto& f) { f.failNext(Route::UpdateByQuery, 409, 3); }, modePlan("001", 2), 503,
         "sync.indexer.conflict.exhausted"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because counters add up over the loop and the first two cases
        // share one.
        const auto before = counter(c.counter);
        c.inject(indexer);
        const auto reply = post("/stateful", synctest::buildBody(c.plan), "001");
        EXPECT_EQ(synctest::statusOf(reply), c.status) << reply;
        EXPECT_EQ(counter(c.counter), before + 1);
        if (c.status == 503)
        {
            EXPECT_NE(reply.find("Retry-After: 10"), std::string::npos) << reply;
        }
        // Another agent's session carries nothing of the failed one; the resent session lands.
        const auto bulks = indexer.calls(Route::Bulk);
        ASSERT_EQ(postSession(synctest::bulkPlan("002", "other"), "002"), 200);
        // Exactly one new bulk call, so the last recorded request below is the one agent 002
        // caused.
        ASSERT_EQ(indexer.calls(Route::Bulk), bulks + 1);
        // A bulk body is recorded as plain text. The bare prefix "cluster-a_001_" would match any
        // document left in the buffer by the failed session.
        EXPECT_EQ(indexer.requests(Route::Bulk).back().get<std::string>().find(docId("001", "")), std::string::npos);
        // The injected failures are used up by now, so the same plan goes through.
        EXPECT_EQ(postSession(c.plan, "001"), 200);
    }
    EXPECT_NE(find(kPackages, docId("001", "a")), nullptr);
    EXPECT_NE(find(kPackages, docId("001", "c")), nullptr);
    // The conflict case alone gives two: three tries in a row, of which two are retries.
    EXPECT_GE(counter("sync.indexer.conflict.retries"), 2U);
    EXPECT_GE(counter("sync.requests.total.500"), 3U);
}

TEST_F(IndexerPathTest, AnIndexerDownAtStartIsWarnedAboutAndRefusedUntilItAnswers)
{
    indexer.goDown();
    // Nothing is expected to answer at the first host, so after comeUp the module has to get by
    // with the second.
    section["hosts"] = {"http://127.0.0.1:1", indexer.url()};
    startServing();
    EXPECT_TRUE(synctest::waitUntil(
        [&] { return linesWith(synctest::kWarning, "No configured indexer host is currently reachable.") == 1; }));
    EXPECT_EQ(postSession(synctest::bulkPlan("007", "pkg"), "007"), 503);
    indexer.comeUp();
    EXPECT_TRUE(synctest::waitUntil(
        [&]
        {
            // The test drives the probe itself. Only the change to reachable is logged, so
            // repeated calls still leave one line.
            facade->logIndexerHealthTransition();
            return linesWith(synctest::kInfo, "The indexer is reachable; inventory documents can be delivered.") == 1;
        }));
    EXPECT_EQ(postSession(synctest::bulkPlan("007", "pkg"), "007"), 200);
    EXPECT_NE(find(kPackages, docId("007", "pkg")), nullptr);
}

TEST_F(IndexerPathTest, AnUnusableHostsEntryFailsTheSessionStageWhichIsRetried)
{
    section["hosts"] = {"ftp://indexer:9200"};
    // The start is accepted although a stage will fail: stage failures are logged and tried again,
    // not returned to the caller.
    ASSERT_TRUE(facade->start({}, record, section));
    EXPECT_TRUE(synctest::waitUntil(
        [&] { return linesWith(3, "the indexer session configuration is invalid (Invalid indexer connector "
                                  "configuration: host 'ftp://indexer:9200' must use http or https)") == 1; }));
    // The wait above made sure attempt 1 was over, so this call is attempt 2, and its failure is
    // logged at debug level.
    facade->tryStartHttpServer();
    EXPECT_EQ(linesWith(synctest::kDebug, "start attempt 2 failed on the indexer session"), 1U);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST_F(IndexerPathTest, StopAnswersQueuedSessionsAndPausedAgentsAndARestartKeepsTheCounters)
{
    startServing();
    ASSERT_EQ(postSession(synctest::bulkPlan("001", "first"), "001"), 200);
    // A paused agent's session waits in the pipeline until the stop answers it.
    const auto coordinators = invsync::vd::flawScanner().coordinators->coordinators();
    ASSERT_EQ(coordinators.size(), 1U);
    ASSERT_TRUE(coordinators[0]->pauseAgent("015", "test"));
    indexer.withholdNextBulkAnswer(std::chrono::milliseconds(500));
    // The first session's connection may still be counted open; the count below is of the six alone.
    ASSERT_TRUE(synctest::waitUntil(
        [&] { return facade->metrics()->get("server.sessions.live") && counter("server.sessions.live") == 0; }));
    std::vector<std::thread> clients;
    // Starts at -1, which is no HTTP status, so a client that never got a reply shows up in the
    // check after the joins.
    std::vector<int> statuses(6, -1);
    for (int i = 0; i < 6; ++i)
    {
        clients.emplace_back(
            [&, i]
            {
                // Gives "010" to "015"; the last is the paused agent, whose result is statuses[5].
                const std::string agent = "01" + std::to_string(i);
                statuses[i] = postSession(synctest::bulkPlan(agent, "pkg"), agent);
            });
    }
    // Stopping before all six are taken in could leave a client without a connection instead of
    // with an answer.
    EXPECT_TRUE(synctest::waitUntil([&] { return counter("server.sessions.live") >= 6; }));
    facade->stop();
    for (auto& client : clients)
    {
        client.join();
    }
    for (const int status : statuses)
    {
        // Which sessions were committed before the stop is a matter of timing, so either answer is
        // right. The paused one could not have been committed and is checked on its own.
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    EXPECT_EQ(statuses[5], 503);
    EXPECT_EQ(find(kPackages, docId("015", "pkg")), nullptr);
    coordinators[0]->resumeAgent("015");
    // Taken between stop and restart: the one new success must add to the old total, not begin
    // again from 0.
    const auto before = counter("sync.requests.total.200");
    startServing();
    ASSERT_EQ(postSession(synctest::bulkPlan("001", "again"), "001"), 200);
    EXPECT_EQ(counter("sync.requests.total.200"), before + 1);
    EXPECT_NE(find(kPackages, docId("001", "again")), nullptr);
}

} // namespace
