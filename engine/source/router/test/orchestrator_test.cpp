// Tests of the orchestrator: options, stored tables, failing builds, route operations,
// stamps, drops, whole batches, bursts, rates, new workers and shutdown.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <base/fastqueue/cqueue.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <mconf/mconf.hpp>
#include <rawevtindexer/iRawEventIndexer.hpp>
#include <testutils/memoryStore.hpp>

#include "orchestratorFixture.hpp"

using namespace routertest;
using router::State;
using ::testing::HasSubstr;
using Level = router::test::Options::TraceLevel;

namespace
{
// Drives a real Orchestrator through the fixture, with fake policies that record the events
// reaching them. Namespaces "a" and "b" log into m_log and m_logB, so a test posts routes or
// sessions, starts the workers where it needs them, queues events, and checks the logs, metrics,
// log lines and stored tables. Work on worker threads is awaited with eventually, or by
// requestShutdown, which returns once the queued events are delivered. Periods such as report
// intervals and rates pass by moving the fake clock. Some tests put their own queue, store or raw
// indexer in place before the orchestrator is made.
class OrchestratorTest : public OrchestratorFixture
{
protected:
    void SetUp() override
    {
        // The base must run first: it starts the log capture and clears the metrics.
        OrchestratorFixture::SetUp();
        m_builder->set("a", loggingPolicy("a", m_log, "ha"));
        m_builder->set("b", loggingPolicy("b", m_logB, "hb"));
    }

    std::shared_ptr<EventLog> m_log {std::make_shared<EventLog>()};
    std::shared_ptr<EventLog> m_logB {std::make_shared<EventLog>()};
};

// Each row changes one option of an otherwise valid set and names the expected message. The last
// row proves that 128 threads, the upper limit, are still accepted, while 129 is not.
TEST_F(OrchestratorTest, OptionsAreChecked)
{
    const std::vector<std::pair<std::function<void(router::Orchestrator::Options&)>, std::string>> cases {
        {[](auto& o) { o.numThreads = -1; }, "Configuration error: numThreads must be between 0 and 128"},
        {[](auto& o) { o.numThreads = 129; }, "Configuration error: numThreads must be between 0 and 128"},
        {[](auto& o) { o.store.reset(); }, "Configuration error: store cannot be empty"},
        {[](auto& o) { o.builder.reset(); }, "Configuration error: builder cannot be empty"},
        {[](auto& o) { o.controllerMaker.reset(); }, "Configuration error: controllerMaker cannot be empty"},
        {[](auto& o) { o.prodQueue.reset(); }, "Configuration error: prodQueue cannot be empty"},
        {[](auto& o) { o.testQueue.reset(); }, "Configuration error: testQueue cannot be empty"},
        {[](auto& o) { o.testTimeout = 0; }, "Configuration error: testTimeout must be greater than 0"},
        {[](auto& o) { o.numThreads = 128; }, "ok"},
    };
    for (const auto& [change, message] : cases)
    {
        auto o = options();
        change(o);
        // Stays "ok" unless the constructor throws, so accepted and refused rows share one
        // comparison.
        std::string got = "ok";
        try
        {
            // A local object, so each row's orchestrator is gone before the next one is made on
            // the same store.
            router::Orchestrator orchestrator(o);
            EXPECT_EQ(orchestrator.getTestTimeout(), 1000);
        }
        catch (const std::runtime_error& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, message);
    }
}

TEST_F(OrchestratorTest, FirstStartWritesEmptyTablesAndARestartReloadsThem)
{
    // Debug output is on just while the first orchestrator starts, to catch the line about the
    // missing table.
    base::logging::setDebugLevel(1);
    m_orchestrator = make();
    base::logging::setDebugLevel(0);
    // The empty table is written at the start, before any change is posted.
    EXPECT_EQ(storedTable("router"), "[]");
    EXPECT_EQ(storedTable("tester"), "[]");
    EXPECT_THAT(taken(), HasSubstr("router/router/0 table not found in store"));

    ASSERT_EQ(m_orchestrator->postEntry(route("r1", "a", 10)), std::nullopt);
    ASSERT_EQ(m_orchestrator->postTestEntry(session("s1", "b")), std::nullopt);
    EXPECT_EQ(storedTable("router"), R"([{"name":"r1","namespace":"a","priority":10}])");
    EXPECT_THAT(storedTable("tester"), HasSubstr(R"("name":"s1","namespace":"b","lifetime":60)"));
    // The next line builds the new orchestrator before the old one is destroyed, so the old one
    // must have stopped using the store and the queues by then.
    m_orchestrator->requestShutdown();
    m_orchestrator = make();

    const auto routes = m_orchestrator->getEntries();
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_EQ(routes.front().name, "r1");
    // The stored table holds neither state nor hash; both come from building the policy again at
    // the start.
    EXPECT_EQ(routes.front().state, State::ENABLED);
    EXPECT_EQ(routes.front().hash, "ha");
    const auto sessions = m_orchestrator->getTestEntries();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions.front().state, State::ENABLED);
}

// Covers text that is not JSON and valid JSON that is not an array. In both cases the start fails
// and the file keeps its exact text, so an operator's data is not overwritten by an empty table.
TEST_F(OrchestratorTest, AnUnreadableTableRefusesTheStartAndIsLeftAlone)
{
    for (const std::string text : {"[{\"name\":", "{\"not\":\"a table\"}"})
    {
        SCOPED_TRACE(text);
        std::filesystem::create_directories(tablePath("router").parent_path());
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before make() reads it.
        std::ofstream(tablePath("router")) << text;
        EXPECT_THROW(make(), std::runtime_error);
        EXPECT_EQ(fileText("router"), text);
    }
}

TEST_F(OrchestratorTest, BadStoredEntriesAreSkippedOneByOne)
{
    std::filesystem::create_directories(tablePath("router").parent_path());
    // Two of the eight entries survive. "neg" and "zero" are out of range, the second "first"
    // repeats a name, "samePriority" repeats priority 10, "badns" has a bad namespace, and one
    // entry has no name. A skipped entry does not stop the ones after it, which "last" proves.
    std::ofstream(tablePath("router")) << R"([{"name":"first","namespace":"a","priority":10},
        {"name":"neg","namespace":"a","priority":-1},
        {"name":"zero","namespace":"a","priority":0},
        {"name":"first","namespace":"b","priority":11},
        {"name":"samePriority","namespace":"b","priority":10},
        {"name":"badns","namespace":"a-b","priority":12},
        {"namespace":"a","priority":13},
        {"name":"last","namespace":"b","priority":20}])";
    m_orchestrator = make();

    std::vector<std::string> names;
    for (const auto& entry : m_orchestrator->getEntries())
    {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string> {"first", "last"}));
    const auto lines = taken();
    // An entry without a name is reported by its position counted from zero, so the seventh is
    // "entry 6".
    for (const auto* skipped : {"'neg': priority -1 is outside 1 to 1000", "'zero': priority 0 is outside",
                                "'first': The name", "'samePriority'", "'badns'", "entry 6"})
    {
        EXPECT_THAT(lines, HasSubstr(skipped));
    }
}

// Makes add, reload and namespace swap fail at the build, then checks that the route, its hash and
// the stored table are as before. The same operations succeed once builds are allowed again.
TEST_F(OrchestratorTest, ARefusedBuildChangesNoWorker)
{
    m_orchestrator = make(3);
    m_orchestrator->expandWorkerPool();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 5)), std::nullopt);
    EXPECT_EQ(m_builder->builds(), 1) << "the three workers run one build";

    // Zero means that the very next build is refused, and the ones after it as well.
    m_builder->failAfter(0);
    EXPECT_EQ(error(m_orchestrator->postEntry(route("r2", "b", 6))),
              "Failed to create the route: Failed to create environment with policy 'b': build refused");
    m_builder->failAfter(0);
    // The new maker has another hash: had the refused reload taken effect anywhere in the
    // primary's entry, getEntries would show "new hash" instead of "ha".
    m_builder->set("a", loggingPolicy("a", m_log, "new hash"));
    EXPECT_EQ(error(m_orchestrator->reloadEntry("r")),
              "Failed to reload the route: Failed to create environment with policy 'a': build refused");
    m_builder->failAfter(0);
    EXPECT_EQ(error(m_orchestrator->hotSwapNamespace("r", cm::store::NamespaceId("b"))),
              "Failed to create environment with new namespace 'b': Failed to create environment with policy 'b': "
              "build refused");

    const auto routes = m_orchestrator->getEntries();
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_EQ(routes.front().hash, "ha");
    EXPECT_EQ(routes.front().namespaceId.toStr(), "a");
    EXPECT_EQ(storedTable("router"), R"([{"name":"r","namespace":"a","priority":5}])");

    // Every worker takes the change when every build succeeds.
    m_builder->failAfter(-1);
    // The reload builds from the maker set above, so the hash changes while name, namespace and
    // priority stay.
    ASSERT_EQ(m_orchestrator->reloadEntry("r"), std::nullopt);
    EXPECT_EQ(m_orchestrator->getEntries().front().hash, "new hash");
    ASSERT_EQ(m_orchestrator->hotSwapNamespace("r", cm::store::NamespaceId("b")), std::nullopt);
    EXPECT_EQ(storedTable("router"), R"([{"name":"r","namespace":"b","priority":5}])");
}

TEST_F(OrchestratorTest, RouteOperationsCheckTheirArguments)
{
    m_orchestrator = make();
    // The rows run in order while the list is built, so the route "r" posted with priority 1000
    // exists for the later calls. The first row breaks two rules and shows that the name is
    // checked before the priority.
    const std::vector<std::pair<std::optional<base::Error>, std::string>> cases {
        {m_orchestrator->postEntry(route("", "a", 0)), "Name cannot be empty"},
        {m_orchestrator->postEntry(route("r", "a", 0)), "Priority cannot be 0"},
        {m_orchestrator->postEntry(route("r", "a", 1001)), "Priority cannot be greater than 1000"},
        {m_orchestrator->postEntry(route("r", "a", 1000)), "ok"},
        {m_orchestrator->changeEntryPriority("", 3), "Name cannot be empty"},
        {m_orchestrator->changeEntryPriority("r", 0), "Priority of the route cannot be 0"},
        {m_orchestrator->deleteEntry("nope"), "The route not exist"},
        {m_orchestrator->hotSwapNamespace("nope", cm::store::NamespaceId("a")), "The route not exist"},
        {m_orchestrator->reloadEntry(""), "Name cannot be empty"},
    };
    for (const auto& [result, expected] : cases)
    {
        // All calls are already done here; this loop just compares their saved results.
        EXPECT_EQ(error(result), expected);
    }
    // An empty name is plainly "not there" for existsEntry, whereas getEntry answers it with an
    // error.
    EXPECT_TRUE(m_orchestrator->existsEntry("r"));
    EXPECT_FALSE(m_orchestrator->existsEntry(""));
    EXPECT_EQ(error(m_orchestrator->getEntry("")), "Name cannot be empty");
    ASSERT_EQ(m_orchestrator->deleteEntry("r"), std::nullopt);
    EXPECT_EQ(storedTable("router"), "[]");
}

// Keeps what it is asked to index.
class RawIndexer : public raweventindexer::IRawEventIndexer
{
public:
    // Locks because the orchestrator may call from a worker thread while the test reads the texts.
    // The other overloads come here, so each text is kept as an owned copy and the caller's view
    // need not last.
    void index(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    void index(const char* text) override { index(std::string(text)); }
    void index(std::string_view text) override { index(std::string(text)); }
    void enable() override {}
    void disable() override {}
    // Always on, so the orchestrator has no reason to leave out the raw copy.
    bool isEnabled() const override { return true; }
    void applyIndexRawEventsSetting(const json::Json&) override {}

    std::vector<std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

TEST_F(OrchestratorTest, QueuedLinesComeOutStampedAndCounted)
{
    const testutils::TempDir home {"kelto-router-home"};
    const auto config = home.path() / "kelto-manager.conf";
    // The cluster and node names set here are expected back in the events below.
    std::ofstream(config) << "<kelto_config><indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>"
                             "<cluster><name>edge</name><key>c98b62a9b6169ac5f67dae55ae4a9088</key>"
                             "<node_name>n1</node_name></cluster></kelto_config>";
    mconf::load(home.path(), config);

    const auto raw = std::make_shared<RawIndexer>();
    auto o = options();
    o.rawEventIndexer = raw;
    m_orchestrator = std::make_shared<router::Orchestrator>(o);
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    // Unloaded before any event is posted, yet the events still carry both names: they were taken
    // from the configuration by the time start returned.
    mconf::unload();

    const auto header = std::make_shared<json::Json>(R"({"agent":{"id":"007"}})");
    // Four posts with four purposes: a given stamp, a line that cannot be parsed, an event without
    // a header, and a second good line. The one without a header is neither processed nor counted
    // as malformed, and leaves no raw copy.
    m_orchestrator->postEvent({header, "1:loc:hello", 1'700'000'000'123'456'789});
    m_orchestrator->postEvent({header, "x", 0});
    m_orchestrator->postEvent({{}, "1:loc:skipped", 0});
    m_orchestrator->postEvent({header, "1:loc:second", 0});
    // One worker takes events in order, so once the second good line is counted, the malformed
    // line before it has been handled too.
    ASSERT_TRUE(eventually([&] { return metric("router.events.processed") == 2.0; }));

    const auto events = m_log->events();
    ASSERT_EQ(events.size(), 2U);
    const auto& first = events[0];
    // The stamp is nanoseconds since 1970: 1,700,000,000 seconds give the date and time, and the
    // remaining 123456789 become the fraction.
    EXPECT_EQ(first.getString("/@timestamp"), "2023-11-14T22:13:20.123456789Z");
    // The leading "1:loc:" is taken off; the rest of the line is what the event keeps.
    EXPECT_EQ(first.getString("/event/original"), "hello");
    EXPECT_EQ(first.getString("/agent/id"), "007");
    EXPECT_EQ(first.getString("/kelto/cluster/name"), "edge");
    EXPECT_EQ(first.getString("/kelto/cluster/node"), "n1");
    const auto id = first.getString("/kelto/event/id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36U);
    // In a UUID's 36 characters, index 14 opens the third group and holds the version, here 4.
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(events[1].getString("/kelto/event/id"), id);
    EXPECT_EQ(metric("router.events.malformed"), 1.0);
    EXPECT_THAT(taken(), HasSubstr("Dropped a malformed event: "));

    // Raw copies are made before parsing, so the malformed line has one too.
    const auto texts = raw->texts();
    ASSERT_EQ(texts.size(), 3U);
    // Raw copies come in queue order, so index 1 belongs to the line "x".
    const json::Json malformed(texts[1].c_str());
    EXPECT_EQ(malformed.getString("/event/original"), "x");
    EXPECT_EQ(malformed.getString("/agent/id"), "007");
    EXPECT_TRUE(malformed.getString("/@timestamp").has_value());
    EXPECT_TRUE(malformed.getString("/kelto/event/id").has_value());
    // The raw copy and the processed event carry the same id, which lets the two be matched.
    EXPECT_EQ(json::Json(texts[0].c_str()).getString("/kelto/event/id"), id);
}

// A worker formats the date and time of a second once: every stamp still gets
// its own nanoseconds, a step of the last digit or one that carries, across
// seconds and back to an earlier one.
TEST_F(OrchestratorTest, StampsOfOneSecondAndTheNextKeepTheirNanoseconds)
{
    m_orchestrator = std::make_shared<router::Orchestrator>(options());
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();

    // The order matters: steps within the last digit, 9 to 10 and 999999999 to the next second
    // test the carry, and the later rows jump back to a second already passed. The stamp 7 needs
    // eight leading zeros, and 86,400 seconds is exactly one day.
    const std::vector<std::pair<std::int64_t, std::string>> stamps {
        {1'700'000'000'000'000'000, "2023-11-14T22:13:20.000000000Z"},
        {1'700'000'000'000'000'001, "2023-11-14T22:13:20.000000001Z"},
        {1'700'000'000'000'000'004, "2023-11-14T22:13:20.000000004Z"},
        {1'700'000'000'000'000'009, "2023-11-14T22:13:20.000000009Z"},
        {1'700'000'000'000'000'010, "2023-11-14T22:13:20.000000010Z"},
        {1'700'000'000'000'000'019, "2023-11-14T22:13:20.000000019Z"},
        {1'700'000'000'999'999'998, "2023-11-14T22:13:20.999999998Z"},
        {1'700'000'000'999'999'999, "2023-11-14T22:13:20.999999999Z"},
        {1'700'000'001'000'000'000, "2023-11-14T22:13:21.000000000Z"},
        {1'700'000'001'120'000'300, "2023-11-14T22:13:21.120000300Z"},
        {1'700'000'000'500'000'000, "2023-11-14T22:13:20.500000000Z"},
        {1'700'000'000'987'654'321, "2023-11-14T22:13:20.987654321Z"},
        {1'700'000'000'012'345'678, "2023-11-14T22:13:20.012345678Z"},
        {7, "1970-01-01T00:00:00.000000007Z"},
        {86'400'000'042'000, "1970-01-02T00:00:00.000042000Z"},
    };
    const auto header = std::make_shared<json::Json>(R"({"agent":{"id":"007"}})");
    for (const auto& [stamp, text] : stamps)
    {
        m_orchestrator->postEvent({header, "1:loc:line", stamp});
    }
    // A single worker logs in queue order, so the event at index i belongs to the stamp at index
    // i.
    ASSERT_TRUE(eventually([&] { return m_log->events().size() == stamps.size(); }));
    const auto events = m_log->events();
    for (std::size_t i = 0; i < stamps.size(); ++i)
    {
        EXPECT_EQ(events[i].getString("/@timestamp"), stamps[i].second) << i;
    }
}

TEST_F(OrchestratorTest, MalformedDropsAreReportedOnceAMinute)
{
    m_orchestrator = make();
    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    // Waits for each drop to be counted before the next step; otherwise the clock could be moved
    // while an earlier drop is still in the queue.
    const auto dropUntil = [&](double total)
    {
        m_orchestrator->postEvent({header, "x", 0});
        return eventually([&] { return metric("router.events.malformed") == total; });
    };
    // The line follows the count on the worker's thread.
    std::string lines;
    const auto logged = [&](const std::string& text)
    {
        return eventually(
            [&]
            {
                // taken() hands over what was logged since its last call, so the pieces are joined
                // to keep lines seen earlier for the final count.
                lines += taken();
                return lines.find(text) != std::string::npos;
            });
    };
    ASSERT_TRUE(dropUntil(1));
    EXPECT_TRUE(logged("Dropped a malformed event: "));
    // Ten more drops at the same fake time, none of which may log a line.
    for (int i = 2; i <= 11; ++i)
    {
        ASSERT_TRUE(dropUntil(i));
    }
    *m_now += 59'000'000'000;
    // Fifty-nine seconds after the first report is still too early, so this drop stays silent as
    // well.
    ASSERT_TRUE(dropUntil(12));
    *m_now += 1'000'000'000;
    // Sixty seconds are reached here. Drops 2 to 12 were silent, which makes the eleven named in
    // the line; the thirteenth is the one being reported.
    ASSERT_TRUE(dropUntil(13));
    EXPECT_TRUE(logged("(11 more malformed events dropped since the previous report)"));
    // Two lines for thirteen drops.
    std::size_t reports = 0;
    for (auto at = lines.find("Dropped a malformed event: "); at != std::string::npos;
         at = lines.find("Dropped a malformed event: ", at + 1))
    {
        ++reports;
    }
    EXPECT_EQ(reports, 2U);
}

// A queue whose fill and refusals the test sets.
class FakeQueue : public fastqueue::IQueue<router::IngestEvent>
{
public:
    // Nothing is stored: accept alone decides the answer, so a test can refuse events at any fill
    // it claims to have.
    bool tryPush(router::IngestEvent&&) override { return accept; }
    bool tryPush(const router::IngestEvent&) override { return accept; }
    fastqueue::BulkPush tryPushBulk(router::IngestEvent*, std::size_t) override
    {
        return accept ? fastqueue::BulkPush::Pushed : fastqueue::BulkPush::Full;
    }
    // Returns at once with nothing, so a test using this queue is about the posting side.
    bool waitPop(router::IngestEvent&, int64_t) override { return false; }
    bool tryPop(router::IngestEvent&) override { return false; }
    bool empty() const override { return size() == 0; }
    std::size_t size() const override { return used; }
    std::size_t freeSlots() const override { return free; }
    std::size_t tryPopBulk(router::IngestEvent*, std::size_t) override { return 0; }
    std::size_t bytesUsed() const override { return bytes; }
    std::size_t maxBytes() const override { return byteLimit; }
    void setByteLimit(std::size_t, std::function<std::size_t(const router::IngestEvent&)>) override {}

    // The defaults describe an empty queue of 1000 slots with no byte limit that takes all events.
    std::atomic<bool> accept {true};
    std::atomic<std::size_t> used {0};
    std::atomic<std::size_t> free {1000};
    std::atomic<std::size_t> bytes {0};
    std::atomic<std::size_t> byteLimit {0};
};

TEST_F(OrchestratorTest, RefusedEventsAreAllCountedAndLongContentionReported)
{
    // Kept under its own type, since m_prodQueue does not give access to the knobs.
    auto queue = std::make_shared<FakeQueue>();
    m_prodQueue = queue;
    m_orchestrator = make();
    const auto post = [&] { m_orchestrator->postEvent({std::make_shared<json::Json>("{}"), "1:a:b", 0}); };

    // Below 90 % a refusal (by the byte budget, say) is still a dropped event.
    queue->used = 899;
    queue->free = 101;
    queue->accept = false;
    post();
    EXPECT_EQ(metric("router.events.dropped"), 1.0);

    // 900 of 1000 is exactly 90 %, which already counts as contended; the period and its own drop
    // count start with the next post.
    queue->used = 900;
    queue->free = 100;
    post();
    post();
    EXPECT_EQ(metric("router.events.dropped"), 3.0);
    EXPECT_DOUBLE_EQ(metric("router.queue.usage.percent"), 90.0);
    EXPECT_EQ(metric("router.queue.size"), 900.0);
    // Empties the captured log, so the checks below see just the lines that come after.
    taken();

    *m_now += 599'000'000'000;
    // 599 seconds into the contention: dropped and counted, but no report yet.
    post();
    EXPECT_EQ(taken(), "");
    *m_now += 2'000'000'000;
    // Now 601 seconds. The report's 4 are the two posts at the start, the one at 599 seconds and
    // this one; the drop below 90 % is not among them.
    post();
    EXPECT_THAT(taken(),
                HasSubstr("Event queue has remained contended for at least 600 seconds. Dropped events during "
                          "contention: 4. Approx queue size: 900, approx free slots: 100."));
    // Another refusal straight after the report does not repeat it.
    post();
    EXPECT_EQ(taken(), "");

    // Leaving contention starts its count again; the total stays.
    queue->used = 10;
    queue->free = 990;
    // At 1 % fill this refusal ends the contention, though it still adds to the total.
    post();
    queue->used = 0;
    queue->free = 0;
    // With no slots in use, 95 of 100 bytes alone make the queue contended, so a new period starts
    // at the next post.
    queue->bytes = 95;
    queue->byteLimit = 100;
    post();
    *m_now += 601'000'000'000;
    // The second period holds this drop and the one before it, hence 2 in the report, while the
    // total over the whole test has reached 9.
    post();
    EXPECT_THAT(taken(), HasSubstr("Dropped events during contention: 2. Approx queue size: 0"));
    EXPECT_EQ(metric("router.events.dropped"), 9.0);
    EXPECT_DOUBLE_EQ(metric("router.queue.bytes.usage.percent"), 95.0);

    m_orchestrator->requestShutdown();
    // The queue would accept again, so the tenth drop comes from the shutdown and not from the
    // queue.
    queue->accept = true;
    post();
    EXPECT_EQ(metric("router.events.dropped"), 10.0);
}

TEST_F(OrchestratorTest, BatchesAreQueuedWholeOrNotAtAll)
{
    // No worker runs yet: the queue keeps what it took.
    auto queue = std::make_shared<fastqueue::CQueue<router::IngestEvent>>(8192);
    m_prodQueue = queue;
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    const auto header = std::make_shared<json::Json>("{}");
    const auto batch = [&](std::size_t events)
    { return std::vector<router::IngestEvent>(events, router::IngestEvent {header, "1:a:b", 0}); };

    // The sizes walk up to the capacity of 8192. After 8000, a batch of 193 would need 8193 slots
    // and is refused, while 192 fits exactly. A batch of 8193 could not fit even an empty queue,
    // and so gets TooLarge instead of QueueFull.
    auto first = batch(8000);
    EXPECT_EQ(m_orchestrator->postEvents(first), router::Admission::Queued);
    auto over = batch(193);
    EXPECT_EQ(m_orchestrator->postEvents(over), router::Admission::QueueFull);
    // The events must still be intact after a refusal, so that the caller can offer the same batch
    // again.
    EXPECT_EQ(over.back().event, "1:a:b") << "a refused batch stays with the caller";
    auto never = batch(8193);
    EXPECT_EQ(m_orchestrator->postEvents(never), router::Admission::TooLarge);
    auto rest = batch(192);
    EXPECT_EQ(m_orchestrator->postEvents(rest), router::Admission::Queued);
    EXPECT_EQ(queue->size(), 8192U);
    EXPECT_EQ(metric("router.events.dropped"), 0.0) << "refused, not dropped";

    m_orchestrator->start();
    // Delivery of exactly 8192 events proves that no part of a refused batch slipped in.
    EXPECT_TRUE(eventually([&] { return m_log->size() == 8192; }));
}

TEST_F(OrchestratorTest, OneWorkerDeliversInTheOrderQueuedAcrossRuns)
{
    // One worker is essential here: with more, events could be logged out of queue order.
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    // Several runs' worth, some queued while the worker is busy with the ones before.
    std::vector<std::string> texts(1000);
    // Four batches of 250 fill the thousand texts; batch 1, for example, covers 250 to 499.
    for (std::size_t b = 0; b < 4; ++b)
    {
        std::vector<router::IngestEvent> events;
        for (std::size_t i = b * 250; i < (b + 1) * 250; ++i)
        {
            // Written in place in a vector sized beforehand: the queued events view these strings,
            // so they must neither move nor go before the worker is done.
            texts[i] = "1:a:" + std::to_string(i);
            events.push_back({header, texts[i], 0});
        }
        ASSERT_EQ(m_orchestrator->postEvents(events), router::Admission::Queued);
    }
    ASSERT_TRUE(eventually([&] { return m_log->size() == texts.size(); }));
    const auto events = m_log->events();
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        // The number after "1:a:" is the event's original text, so it must equal its position in
        // the log.
        ASSERT_EQ(events[i].getString("/event/original"), std::to_string(i)) << i;
    }
}

TEST_F(OrchestratorTest, ABurstAboveTheQueueLosesNoQueuedEvent)
{
    // Workers take 20,000 events a second: four producers fill the queue at once.
    m_prodQueue = std::make_shared<fastqueue::CQueue<router::IngestEvent>>(8192, 20'000);
    // Two workers share the queue, which also puts double delivery to the test.
    m_orchestrator = make(2);
    m_orchestrator->expandWorkerPool();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();

    std::atomic<std::size_t> queued {0};
    std::atomic<std::size_t> refused {0};
    // The events view their texts, which stay until the workers are done.
    std::vector<std::vector<std::string>> texts(4, std::vector<std::string>(20 * 500));
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
    {
        producers.emplace_back(
            [&, p]
            {
                // Each producer has its own header and its own row of texts, so the producers
                // share nothing but the orchestrator and the counters.
                const auto header = std::make_shared<json::Json>("{}");
                for (int b = 0; b < 20; ++b)
                {
                    std::vector<router::IngestEvent> events;
                    for (int i = 0; i < 500; ++i)
                    {
                        auto& text = texts[p][b * 500 + i];
                        // Producer, batch and index make each text unique, which the set below
                        // relies on.
                        text = fmt::format("1:a:{}-{}-{}", p, b, i);
                        events.push_back({header, text, 0});
                    }
                    (m_orchestrator->postEvents(events) == router::Admission::Queued ? queued : refused) += 500;
                }
            });
    }
    for (auto& producer : producers)
    {
        producer.join();
    }
    // Guards the test itself: without a refusal the queue was never full and the burst proved
    // nothing.
    EXPECT_GT(refused.load(), 0U);
    // Four producers with twenty batches of 500 make 40,000; each batch counts whole on one side.
    EXPECT_EQ(queued + refused, 40'000U);
    // Every queued event is processed, also the ones a stop finds in the queue.
    m_orchestrator->requestShutdown();
    // Read after the shutdown without waiting, since it returns when the queue has been emptied.
    EXPECT_EQ(m_log->size(), queued.load());
    std::set<std::string> seen;
    for (const auto& event : m_log->events())
    {
        seen.insert(event.getString("/event/original").value_or(""));
    }
    // The log size alone would miss one event lost and another delivered twice; distinct texts do
    // not.
    EXPECT_EQ(seen.size(), queued.load()) << "none twice";
}

TEST_F(OrchestratorTest, EventsPerSecondFollowTheClock)
{
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    for (int i = 0; i < 120; ++i)
    {
        m_orchestrator->postEvent({header, "1:a:b", 0});
    }
    ASSERT_TRUE(eventually([&] { return metric("router.events.processed") == 120.0; }));
    // The same 120 events over three windows: 120 / 60 is 2, 120 / 300 is 0.4, and 120 / 1800 is
    // about 0.0667.
    EXPECT_DOUBLE_EQ(metric("router.eps.1m"), 2.0);
    EXPECT_DOUBLE_EQ(metric("router.eps.5m"), 0.4);
    EXPECT_NEAR(metric("router.eps.30m"), 0.0667, 1e-4);
    *m_now += 61'000'000'000;
    // After 61 seconds all of them lie outside the one-minute window, though no new event came to
    // refresh the rate.
    EXPECT_DOUBLE_EQ(metric("router.eps.1m"), 0.0);
}

TEST_F(OrchestratorTest, NewWorkersCopyThePrimaryRoutesAsTheyAre)
{
    // "late" cannot be built when the table loads, so it stays disabled.
    std::filesystem::create_directories(tablePath("router").parent_path());
    std::ofstream(tablePath("router")) << R"([{"name":"r1","namespace":"a","priority":1},
        {"name":"late","namespace":"c","priority":2},{"name":"r3","namespace":"b","priority":3}])";
    m_orchestrator = make(4);
    const auto lateLog = std::make_shared<EventLog>();
    // Registered after the load, so "late" failed at the start but can be built from now on.
    m_builder->set("c", loggingPolicy("c", lateLog));
    // Three attempts, one for each stored route; the failed one for "late" counts too.
    EXPECT_EQ(m_builder->builds(), 3);

    // The new workers run the primary's builds; only the route it has none of is built, by each.
    m_orchestrator->expandWorkerPool();
    // A pool of four adds three workers to the primary, and each of them builds "late" once, which
    // gives the second 3.
    EXPECT_EQ(m_builder->builds(), 3 + 3);
    m_orchestrator->expandWorkerPool();
    // The pool is already full, so a second call adds no worker and runs no build.
    EXPECT_EQ(m_builder->builds(), 6);

    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    for (int i = 0; i < 200; ++i)
    {
        m_orchestrator->postEvent({header, "1:a:b", 0});
    }
    // Both enabled routes receive each event, so each log must reach 200.
    ASSERT_TRUE(eventually([&] { return m_log->size() == 200 && m_logB->size() == 200; }));
    // The new workers could build "late", but they keep it disabled as the primary has it, so no
    // event reaches its policy.
    EXPECT_EQ(lateLog->size(), 0U);
    EXPECT_EQ(m_orchestrator->getEntries().size(), 3U);

    // One build for the four workers.
    ASSERT_EQ(m_orchestrator->postEntry(route("r4", "a", 4)), std::nullopt);
    EXPECT_EQ(m_builder->builds(), 7);
}

// The workers run two nice levels behind the thread that started them, so that the threads
// taking events in and writing documents out are served first on a busy machine.
TEST_F(OrchestratorTest, WorkersRunBehindTheOtherThreads)
{
    m_orchestrator = make(2);
    m_orchestrator->expandWorkerPool();
    m_orchestrator->start();
    const auto niceOfWorkers = []
    {
        std::vector<int> found;
        // On Linux this directory lists the threads of the process, one entry for each.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            std::string stat;
            std::getline(std::ifstream(task.path() / "stat"), stat);
            // The thread name sits in parentheses and may itself hold spaces or parentheses, so
            // the fields are counted from the last closing one.
            const auto fields = stat.rfind(')');
            // Skips threads that are not production workers, and those that ended before their
            // files could be read.
            if (name.rfind("ORProd-", 0) != 0 || fields == std::string::npos)
            {
                continue;
            }
            // After the name: state is field 3, nice field 19.
            std::istringstream rest(stat.substr(fields + 2));
            std::string field;
            // Reads 17 words, fields 3 to 19, and leaves the last one in field.
            for (int n = 3; n <= 19 && rest >> field; ++n)
            {
            }
            found.push_back(std::stoi(field));
        }
        return found;
    };
    std::vector<int> seen;
    ASSERT_TRUE(eventually(
        [&]
        {
            seen = niceOfWorkers();
            // Polled, because a worker has its name and its nice level just after its thread has
            // begun to run. The expected level is relative to the test's own, so the test also
            // passes when started with another nice level.
            return seen.size() == 2 && std::count(seen.begin(), seen.end(), getpriority(PRIO_PROCESS, 0) + 2) == 2;
        }))
        << ::testing::PrintToString(seen);
}

// Goes through the public calls after a stop. Reads answer empty or with an error, and test runs
// are refused, in the returned value or through the future depending on the overload.
TEST_F(OrchestratorTest, AfterShutdownNothingIsServed)
{
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    m_orchestrator->requestShutdown();

    EXPECT_TRUE(m_orchestrator->getEntries().empty());
    EXPECT_EQ(error(m_orchestrator->getEntry("r")), "Orchestrator has been shutdown");
    EXPECT_FALSE(m_orchestrator->existsEntry("r"));
    EXPECT_EQ(error(m_orchestrator->hotSwapNamespace("r", cm::store::NamespaceId("b"))), "Router is not available");
    // Reports no error although there is no worker left to take the route; the check of the stored
    // table at the end shows that "x" was not saved.
    EXPECT_EQ(error(m_orchestrator->postEntry(route("x", "a", 2))), "ok");
    EXPECT_EQ(error(m_orchestrator->getTestEntry("s")), "Tester worker is not available");
    EXPECT_TRUE(m_orchestrator->getTestEntries().empty());
    EXPECT_EQ(error(m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::NONE, {}, "s"}, [](auto&&) {})),
              "Tester worker is not available");
    EXPECT_EQ(error(m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::NONE, {}, "s"}).get()),
              "Tester worker is not available");
    // Must do nothing after the stop: no new worker, and no change to the stored table.
    m_orchestrator->expandWorkerPool();
    // The route from before the shutdown is still there, so the next start can load it.
    EXPECT_EQ(storedTable("router"), R"([{"name":"r","namespace":"a","priority":1}])");
}

TEST_F(OrchestratorTest, ShutdownDeliversWhatWasQueued)
{
    m_orchestrator = make(2);
    m_orchestrator->expandWorkerPool();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    for (int i = 0; i < 2000; ++i)
    {
        m_orchestrator->postEvent({header, "1:a:b", 0});
    }
    // Called right after posting, so many of the events may still be queued; the size is then
    // checked without waiting.
    m_orchestrator->requestShutdown();
    EXPECT_EQ(m_log->size(), 2000U);
    EXPECT_TRUE(m_prodQueue->empty());
}

// The production queue, counting the waits of the workers on it.
class CountedWaits : public fastqueue::StdQueue<router::IngestEvent>
{
public:
    CountedWaits()
        : StdQueue(8192)
    {
    }
    bool waitPop(router::IngestEvent& element, int64_t timeoutMicros) override
    {
        // Counted before the wait begins, so a worker that is asleep in it is already included.
        ++waits;
        // Tells waits with a time limit from unbounded ones; atomics are used because four workers
        // count at once.
        timed += timeoutMicros != fastqueue::WAIT_UNBOUNDED ? 1 : 0;
        return StdQueue::waitPop(element, timeoutMicros);
    }
    std::atomic<int> waits {0};
    std::atomic<int> timed {0};
};

TEST_F(OrchestratorTest, IdleWorkersSleepUntilAnEventOrAStopComes)
{
    auto queue = std::make_shared<CountedWaits>();
    m_prodQueue = queue;
    m_orchestrator = make(4);
    m_orchestrator->expandWorkerPool();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    m_orchestrator->postEvent({std::make_shared<json::Json>("{}"), "1:a:b", 0});
    // Until the worker that took the event has handed its count over (a second), and a little longer:
    // a worker polling its queue would have waited again meanwhile.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         queue->waits.load() < 4 + 2 && std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gives a worker that polls time to show itself by raising the counter past six.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_log->size(), 1U);
    EXPECT_EQ(queue->timed.load(), 1) << "only the worker holding a count waits with a bound";
    // Four first waits, then two by the worker that took the event: one with a bound while it
    // holds a count, and one without after handing it over.
    EXPECT_EQ(queue->waits.load(), 4 + 2) << "each worker waits once, the one that took the event twice more";
    // Each sleeping worker is woken by the stop.
    m_orchestrator->requestShutdown();
    EXPECT_TRUE(m_prodQueue->empty());
}

TEST_F(OrchestratorTest, ShutdownDeliversWhatWasQueuedPastTheRateLimit)
{
    // One event a second: the workers take one and the rest waits for tokens.
    m_prodQueue = std::make_shared<fastqueue::CQueue<router::IngestEvent>>(8192, 1.0);
    m_orchestrator = make(2);
    m_orchestrator->expandWorkerPool();
    ASSERT_EQ(m_orchestrator->postEntry(route("r", "a", 1)), std::nullopt);
    m_orchestrator->start();
    const auto header = std::make_shared<json::Json>("{}");
    // At one event a second, fifty would take most of a minute if the rate still held them back
    // during the stop.
    for (int i = 0; i < 50; ++i)
    {
        m_orchestrator->postEvent({header, "1:a:b", 0});
    }
    m_orchestrator->requestShutdown();
    EXPECT_EQ(m_log->size(), 50U);
    EXPECT_TRUE(m_prodQueue->empty());
}

// A store that stops accepting writes on demand.
class FlakyStore : public testutils::MemoryStore
{
public:
    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override
    {
        // Refuses before the base is reached, so the stored document stays as it was; reads go on
        // working.
        if (refuse)
        {
            return base::Error {"disk full"};
        }
        return MemoryStore::upsertDoc(name, content);
    }
    bool refuse {false};
};

TEST_F(OrchestratorTest, AChangeThatCannotBeSavedSaysSo)
{
    auto store = std::make_shared<FlakyStore>();
    // Must be in place before make(), as the orchestrator gets its store from the options.
    m_store = store;
    m_orchestrator = make();
    // Switched on after the start, because the first start itself writes the empty tables.
    store->refuse = true;
    EXPECT_EQ(error(m_orchestrator->postEntry(route("r", "a", 1))),
              "The change was applied but could not be saved: disk full");
    // The failed save does not undo the change: the route is in use, and the message tells the
    // caller that it may be gone after a restart.
    EXPECT_TRUE(m_orchestrator->existsEntry("r"));
    EXPECT_EQ(error(m_orchestrator->postTestEntry(session("s", "a"))),
              "The change was applied but could not be saved: disk full");
    EXPECT_THAT(taken(), HasSubstr("Cannot save the router/tester/0 table: disk full"));
}

TEST_F(OrchestratorTest, TestRuns)
{
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postTestEntry(session("s", "a")), std::nullopt);

    // The first row breaks two rules, with neither event nor name, and shows that the event is
    // checked first. The last names assets although no trace was asked for.
    const std::vector<std::tuple<std::shared_ptr<json::Json>, router::test::Options, std::string>> refused {
        {nullptr, {Level::NONE, {}, ""}, "Event cannot be empty"},
        {std::make_shared<json::Json>("{}"), {Level::NONE, {}, ""}, "Environment name cannot be empty"},
        {std::make_shared<json::Json>("{}"), {Level::NONE, {"decoder/a/0", "x"}, "s"},
         "Assets cannot be set if trace level is NONE"},
    };
    for (const auto& [event, options, message] : refused)
    {
        // ingestTest takes the pointer by moving it, so each of the two overloads gets a fresh
        // copy.
        auto copy = event;
        EXPECT_EQ(error(m_orchestrator->ingestTest(std::move(copy), options, [](auto&&) {})), message);
        copy = event;
        EXPECT_EQ(error(m_orchestrator->ingestTest(std::move(copy), options).get()), message);
    }
    // Refused runs must leave no request behind, nor a wake-up entry in the production queue.
    EXPECT_TRUE(m_testQueue->empty());
    EXPECT_TRUE(m_prodQueue->empty());

    // A run wakes a production worker only when their queue is empty.
    ASSERT_EQ(m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::ALL, {"decoder/a/0"}, "s"},
                                         [](auto&&) {}),
              std::nullopt);
    // No worker runs yet, so the wake-up entry of the first run stays here and can be counted; the
    // second run finds the queue not empty and adds none.
    EXPECT_EQ(m_prodQueue->size(), 1U);
    ASSERT_EQ(m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::ALL, {"decoder/a/0"}, "s"},
                                         [](auto&&) {}),
              std::nullopt);
    EXPECT_EQ(m_prodQueue->size(), 1U);
    // The session is marked as used when the run is queued, before any worker has served it.
    EXPECT_GT(std::get<router::test::Entry>(m_orchestrator->getTestEntry("s")).lastUse, 0U);

    m_orchestrator->start();
    // Queued behind the two runs above, so its answer also shows that those were taken off the
    // queue.
    auto future = m_orchestrator->ingestTest(std::make_shared<json::Json>(R"({"k":1})"), {Level::ASSET_ONLY, {"decoder/a/0"}, "s"});
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto result = future.get();
    ASSERT_EQ(error(result), "ok");
    const auto& output = std::get<router::test::Output>(result);
    EXPECT_EQ(output.event->getInt64("/k"), 1);
    // ASSET_ONLY still lists the asset and whether it succeeded.
    ASSERT_EQ(output.traces.size(), 1U);
    EXPECT_TRUE(output.traces.front().success);
    EXPECT_EQ(std::get<std::unordered_set<std::string>>(m_orchestrator->getAssets("s")),
              (std::unordered_set<std::string> {"decoder/a/0"}));
}

TEST_F(OrchestratorTest, SessionOperationsReachTheStoredTable)
{
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postTestEntry(session("s", "a")), std::nullopt);
    // The new name is checked as well, and the session keeps its old one, which the rename after
    // it relies on.
    EXPECT_EQ(error(m_orchestrator->renameTestEntry("s", "")), "Name cannot be empty");
    ASSERT_EQ(m_orchestrator->renameTestEntry("s", "t"), std::nullopt);
    EXPECT_THAT(storedTable("tester"), HasSubstr(R"("name":"t")"));
    // A reload builds the session again but changes nothing that is stored, so the text must be
    // equal before and after.
    const auto before = storedTable("tester");
    ASSERT_EQ(m_orchestrator->reloadTestEntry("t"), std::nullopt);
    EXPECT_EQ(storedTable("tester"), before);
    // The builder has no maker for "zz"; the session must not be kept, which the empty table at
    // the end confirms after "t" is deleted.
    EXPECT_EQ(error(m_orchestrator->postTestEntry(session("u", "zz"))),
              "Failed to create the testing environment: no policy for zz");
    EXPECT_EQ(error(m_orchestrator->deleteTestEntry("")), "Name cannot be empty");
    ASSERT_EQ(m_orchestrator->deleteTestEntry("t"), std::nullopt);
    EXPECT_EQ(storedTable("tester"), "[]");
}

TEST_F(OrchestratorTest, EveryTestQueueSlotTakenRefusesTheRun)
{
    m_orchestrator = make();
    ASSERT_EQ(m_orchestrator->postTestEntry(session("s", "a")), std::nullopt);
    bool called = false;
    std::optional<base::Error> last;
    // The workers are not started, so requests pile up. The queue takes 8192, and the loop allows
    // one try more, the one that must be refused; it ends at the first error.
    for (int i = 0; i <= 8192 && !last; ++i)
    {
        last = m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::NONE, {}, "s"},
                                          [&](auto&&) { called = true; });
    }
    EXPECT_EQ(error(last), "Test queue is full");
    EXPECT_EQ(error(m_orchestrator->ingestTest(std::make_shared<json::Json>("{}"), {Level::NONE, {}, "s"}).get()),
              "Test queue is full");
    // A refusal is returned by the call and not also sent to the callback, and the queued runs
    // have not been answered either.
    EXPECT_FALSE(called);
}
} // namespace
