// Tests of ControlHandler against stand-in database and task sockets: startup versions
// and answers, database outages, notify, groups and hashes, host info, throttled writes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <portald/control/controlHandler.hpp>
#include <portald/testsupport/fakeKeltoDb.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

#include "controlTestSupport.hpp"

namespace portald::control
{
namespace
{
using namespace std::chrono_literals;
using testsupport::FakeKdbReply;
using testsupport::FakeKeltoDb;
using testsupport::FakeUdsAnswer;
using testsupport::FakeUdsPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The handler on real clients: a fake database daemon, job registry and scanner on Unix sockets.
class ControlHandlerTest : public ::testing::Test
{
protected:
    // Only prepares the settings; the handler itself is built on the first call of handler(), so a
    // test can still change the settings in its own first lines.
    void SetUp() override
    {
        std::filesystem::create_directories(home / "shared");
        std::filesystem::create_directories(home / "multigroups");
        config.clusterName = "undefined";
        config.managerVersion = "v5.0.0";
        config.sharedDir = home / "shared";
        config.multigroupsDir = home / "multigroups";
        config.groupsRefreshIntervalSec = 60;
        config.keepaliveThrottleSec = 60;
        // The script looks at groupsAnswer and generationAnswer each time a command arrives, so a
        // test changes the database's answer by assigning to those members, even while the handler
        // is running.
        kdb.setScript([this](const std::string& command) { return kdbAnswer(command); });
    }

    // Group reads carry the agent's id and are matched by prefix; the generation read has no
    // argument and is matched whole. Every other command is a write and gets a plain "ok".
    FakeKdbReply kdbAnswer(const std::string& command)
    {
        if (command.rfind("global select-agent-group ", 0) == 0)
        {
            return FakeKdbReply {groupsAnswer};
        }
        if (command == "global get-membership-generation")
        {
            return FakeKdbReply {generationAnswer};
        }
        return FakeKdbReply {"ok"};
    }

    // Builds the handler on first use. The registry is created here too and is null before that,
    // so a test that touches the registry first has to call handler(). After destroyHandler() the
    // next call starts with a new, empty registry.
    ControlHandler& handler()
    {
        if (!m_handler)
        {
            registry = std::make_shared<AgentRegistry>();
            m_handler = std::make_unique<ControlHandler>(
                registry,
                std::make_shared<KeltoDBClient>(home / "kdb.sock", 2, kdbDeadlineMs, 100, metrics.metrics),
                std::make_shared<TaskClient>(home / "task.sock", 2, 1000, 100, metrics.metrics),
                std::make_shared<HashCache>(config),
                std::make_shared<common::VdClient>(home / "vd.sock", 30000ms, 5000ms),
                metrics.metrics,
                config);
        }
        return *m_handler;
    }

    // The callback refers to the local replies object, so the wait has to come before the return.
    // If no reply arrives, the EXPECT only records the failure and at(0) then throws, which ends
    // the test.
    HttpResponse startup(std::uint32_t agent, const std::string& version)
    {
        test::Outcomes<HttpResponse> replies;
        handler().handleStartup(agent, {version}, [&](const HttpResponse& r) { replies.add(r); });
        EXPECT_TRUE(replies.waitFor(1));
        return replies.values().at(0);
    }

    HttpResponse notify(std::uint32_t agent, const NotifyData& data = {})
    {
        test::Outcomes<HttpResponse> replies;
        handler().handleNotify(agent, data, [&](const HttpResponse& r) { replies.add(r); });
        EXPECT_TRUE(replies.waitFor(1));
        return replies.values().at(0);
    }

    // Database commands other than group and generation reads, once they arrived.
    std::vector<std::string> writes(std::size_t count)
    {
        // Writes can reach the database after the agent has its reply, so the list is polled for
        // up to 5 seconds. On a timeout the commands found so far are returned, and the caller's
        // comparison shows what is missing.
        const auto until = std::chrono::steady_clock::now() + 5s;
        std::vector<std::string> found;
        while (std::chrono::steady_clock::now() < until)
        {
            // Each pass goes over the complete command history again; without the clear, earlier
            // commands would be counted twice.
            found.clear();
            for (const auto& command : kdb.queries())
            {
                if (command.rfind("global select-agent-group", 0) != 0 && command != "global get-membership-generation")
                {
                    found.push_back(command);
                }
            }
            // At least count, not exactly: polling stops as soon as enough writes are there. A
            // test that wants to prove there are no further ones has to sleep before it calls
            // this.
            if (found.size() >= count)
            {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return found;
    }

    std::size_t groupReads() { return count("global select-agent-group"); }
    std::size_t generationReads() { return count("global get-membership-generation"); }

    std::size_t count(const std::string& prefix)
    {
        std::size_t found = 0;
        for (const auto& command : kdb.queries())
        {
            found += command.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return found;
    }

    // Keep-alives of the agents, all sent before the first is awaited.
    void notifyAll(const std::vector<std::uint32_t>& agents)
    {
        test::Outcomes<HttpResponse> replies;
        for (const auto agent : agents)
        {
            handler().handleNotify(agent, {}, [&](const HttpResponse& r) { replies.add(r); });
        }
        // A failed ASSERT leaves only this function, not the calling test, but it does so after
        // the failure has been recorded.
        ASSERT_TRUE(replies.waitFor(agents.size()));
        for (const auto& reply : replies.values())
        {
            EXPECT_EQ(reply.status, 200);
        }
    }

    // The directory comes first because the fake peers below create their sockets in it, and
    // members are destroyed in reverse order, so it also outlives them. For the same reason
    // m_handler is the last data member: it goes first, while the database, metrics and settings
    // it works with still exist.
    testsupport::TemporaryDirectory home {"control-handler"};
    FakeKeltoDb kdb {home / "kdb.sock"};
    FakeUdsPeer jobRegistry {home / "task.sock", kelto::uds_http::Method::POST, "/v1/tasks/pending",
                             [](const auto&) { return FakeUdsAnswer {200, R"({"tasks":[]})"}; }};
    // One row whose group field holds a comma-separated list; the handler is expected to split it
    // into "default" and "web".
    std::string groupsAnswer {R"(ok [{"group":"default,web"}])"};
    std::string generationAnswer {"ok 7"};
    unsigned kdbDeadlineMs {2000};
    test::MetricsFixture metrics;
    Config config;
    std::shared_ptr<AgentRegistry> registry;

private:
    std::unique_ptr<ControlHandler> m_handler;

protected:
    void destroyHandler() { m_handler.reset(); }
};

// The manager is v5.0.0. A malformed or empty version gives 400 and is written as "N/A"; 5.1.0 has
// a higher minor version and gives 409. 5.0.9 differs only in the patch part, so it is admitted,
// and 6.0.0 is admitted only because its case allows higher versions.
TEST_F(ControlHandlerTest, StartupVersions)
{
    struct Case
    {
        std::string version;
        bool allowHigher;
        int status;
        std::string written; ///< the status update's version, empty when admitted
    };
    const std::vector<Case> cases {
        {"", false, 400, "N/A"},      {"5.1.0", false, 409, "v5.1.0"}, {"x5", false, 400, "N/A"},
        {"5.0.9", false, 200, ""},    {"4.12.0", false, 200, ""},      {"6.0.0", true, 200, ""},
    };
    for (const auto& c : cases)
    {
        config.allowHigherVersions = c.allowHigher;
        // Drops the handler of the previous case so that the next startup() builds one with this
        // case's allowHigherVersions.
        destroyHandler();
        const auto before = kdb.queries().size();
        const auto reply = startup(1, c.version);
        EXPECT_EQ(reply.status, c.status) << c.version;
        if (c.status != 200)
        {
            EXPECT_EQ(reply.body, R"({"error":"invalid_version"})");
            // A refusal is answered without waiting for its status update, so the command is
            // awaited before it is compared. The refused cases come first in the table, which
            // keeps a late write of an admitted start-up from being the last command here.
            ASSERT_TRUE(kdb.waitForCommands(before + 1));
            EXPECT_EQ(kdb.queries().back(),
                      R"(global update-status-code {"id":1,"status_code":1,"sync_status":"synced","version":")" +
                          c.written + "\"}");
        }
    }
    // Refused start-ups are counted as well as admitted ones.
    EXPECT_EQ(metrics.metrics.startup->get(), cases.size());
}

TEST_F(ControlHandlerTest, StartupAnswerAndRegistry)
{
    // The capital V is deliberate: the status update below must carry the canonical "v5.0.0".
    const auto reply = startup(12, "V5.0.0");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"agent":{"groups":["default","web"]},"cluster":{"name":"undefined"},"limits":null})");
    EXPECT_THAT(registry->get(12)->groups, ElementsAre("default", "web"));
    EXPECT_THAT(writes(1), ElementsAre(R"(global update-status-code {"connection_status":"pending","id":12,"status_code":0,"sync_status":"synced","version":"v5.0.0"})"));

    // An agent without any group in the database is treated as a member of "default", as the
    // second answer shows.
    groupsAnswer = "ok []";
    registry->update(12,
                     [](std::shared_ptr<const AgentEntry> current)
                     {
                         // Entries are replaced, never changed in place. The copy keeps the groups
                         // of the first start-up and gets marks in three fields, so that the next
                         // start-up shows which of them it carries over.
                         auto next = std::make_shared<AgentEntry>(*current);
                         next->firstSeen = 5;
                         next->hostInfoWritten = true;
                         next->lastKeepaliveWrite = 99;
                         return next;
                     });
    EXPECT_EQ(startup(12, "5.0.0").body,
              R"({"agent":{"groups":["default"]},"cluster":{"name":"undefined"},"limits":null})");
    const auto entry = registry->get(12);
    EXPECT_THAT(entry->groups, ElementsAre("default"));
    EXPECT_EQ(entry->firstSeen, 5);
    EXPECT_TRUE(entry->hostInfoWritten);
    // A start-up keeps firstSeen and hostInfoWritten but resets the time of the last keep-alive
    // write, so the first keep-alive after a restart is written at once instead of being
    // throttled.
    EXPECT_EQ(entry->lastKeepaliveWrite, 0);
}

// An agent the registry does not know has no groups to fall back on, so both start-up and
// keep-alive are refused. Neither may leave an entry, or a later request would find an agent with
// no groups read.
TEST_F(ControlHandlerTest, DatabaseDownGives503AndLeavesTheRegistry)
{
    kdb.stop();
    // Shortens the wait for the stopped database; it works only because the handler has not been
    // built yet.
    kdbDeadlineMs = 200;
    const auto reply = startup(3, "5.0.0");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, R"({"dependency":"kelto-db","error":"dependency_unavailable"})");
    EXPECT_EQ(registry->size(), 0U);
    EXPECT_EQ(notify(3).status, 503);
    EXPECT_EQ(registry->size(), 0U);
}

TEST_F(ControlHandlerTest, KnownAgentKeepsItsCachedGroupsWhenTheDatabaseIsDown)
{
    config.groupsRefreshIntervalSec = 1;
    kdbDeadlineMs = 200;
    // Called only to create the registry, which the next line fills by hand.
    handler();
    registry->update(4,
                     [](auto)
                     {
                         auto entry = std::make_shared<AgentEntry>();
                         entry->groups = {"web"};
                         // A read time of 1 lies decades back, so the refresh is due and the
                         // keep-alive really does try the database before it falls back to the
                         // cached groups.
                         entry->groupsReadAt = 1;
                         return entry;
                     });
    kdb.stop();
    const auto reply = notify(4);
    EXPECT_EQ(reply.status, 200);
    EXPECT_THAT(reply.body, HasSubstr(R"("groups":["web"])"));
    // The failed refresh must not move the read time, or the old groups would pass for fresh ones
    // until the next interval.
    EXPECT_EQ(registry->get(4)->groupsReadAt, 1);
}

TEST_F(ControlHandlerTest, NotifyAnswer)
{
    std::filesystem::create_directories(home / "shared/web");
    // The expected config_hash below is the well-known SHA-256 of "abc", so this content and that
    // literal have to change together.
    std::ofstream(home / "shared/web/merged.mg") << "abc";
    groupsAnswer = R"(ok [{"group":"web"}])";
    jobRegistry.setScript(
        [](const auto&)
        { return FakeUdsAnswer {200, R"({"tasks":[{"task_id":"t1","task_type":"upgrade","payload":{"to":"v5"}}]})"}; });
    std::optional<std::int64_t> generation = 7;
    // The lambda refers to the local variable, so the reset further down changes what the running
    // handler reports.
    config.caGenerationProvider = [&] { return generation; };
    // The fixture starts no peer on vd.sock, so this answer also shows that an unreachable scanner
    // gives offset 0 and not an error.
    const auto reply = notify(5);
    EXPECT_EQ(reply.status, 200);
    // A second HashCache over the same settings supplies the expected value, which spares the test
    // a literal that would change with every new setting.
    const auto settings = HashCache(config).getSettingsHash();
    EXPECT_EQ(reply.body,
              R"({"agent":{"config_hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","config_token":"web","groups":["web"]},"ca_generation":7,"settings_hash":")" +
                  settings +
                  R"(","tasks":[{"payload":{"to":"v5"},"task_id":"t1","task_type":"upgrade"}],"vd_feed_offset":0})");
    generation.reset();
    EXPECT_THAT(notify(5).body, HasSubstr(R"("ca_generation":null)"));
}

// Covers the parts of the answer that may be missing. The token keeps the groups in the database's
// order, "web,db", and without a merged file for that set the hash is "0". A failing job registry
// gives an empty task list and leaves the status at 200.
TEST_F(ControlHandlerTest, GroupSetTokenAndMissingFile)
{
    groupsAnswer = R"(ok [{"group":"web,db"}])";
    // Without a provider the ca_generation key is left out altogether, unlike a provider that
    // returns nothing, which gives null.
    config.caGenerationProvider = nullptr;
    jobRegistry.setScript([](const auto&) { return FakeUdsAnswer {500, "{}"}; });
    const auto reply = notify(6);
    EXPECT_EQ(reply.status, 200);
    EXPECT_THAT(reply.body, HasSubstr(R"("agent":{"config_hash":"0","config_token":"web,db","groups":["web","db"]})"));
    EXPECT_THAT(reply.body, HasSubstr(R"("tasks":[])"));
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("ca_generation")));
}

TEST_F(ControlHandlerTest, HostInfoChecks)
{
    struct Case
    {
        const char* field;
        std::size_t length;
        int status;
    };
    // Pairs around each limit: 255 characters for a host name, 45 for an address and 128 for the
    // operating system type. The last two fields are tried only at 129, one above their limit.
    const std::vector<Case> cases {{"hostname", 255, 200}, {"hostname", 256, 400}, {"ip", 45, 200},
                                   {"ip", 46, 400},        {"osType", 128, 200},  {"osType", 129, 400},
                                   {"osName", 129, 400},   {"architecture", 129, 400}};
    for (const auto& c : cases)
    {
        HostInfo host;
        // The text is just a run of one letter, so the check is on length alone: even the address
        // field takes 45 of them.
        const std::string text(c.length, 'h');
        if (std::string(c.field) == "hostname")
            host.hostname = text;
        else if (std::string(c.field) == "ip")
            host.ip = text;
        else if (std::string(c.field) == "osType")
            host.osType = text;
        else if (std::string(c.field) == "osName")
            host.osName = text;
        else
            host.architecture = text;
        const auto reply = notify(20, {"", host, false});
        EXPECT_EQ(reply.status, c.status) << c.field << " " << c.length;
        if (c.status == 400)
        {
            EXPECT_EQ(reply.body, R"({"error":"invalid_host_info"})");
        }
    }
    // With the last member set and no host info the keep-alive is refused too, and before the
    // agent gets a registry entry.
    const auto reply = notify(21, {"", std::nullopt, true});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(registry->get(21), nullptr);
}

// The version is checked before anything else happens: after the refusal there is neither a
// registry entry nor a single database command, not even a group read.
TEST_F(ControlHandlerTest, KeepaliveVersionIsChecked)
{
    const auto reply = notify(8, {"5.0.0; drop", std::nullopt, false});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"invalid_version"})");
    EXPECT_EQ(registry->get(8), nullptr);
    EXPECT_THAT(kdb.queries(), IsEmpty());
}

// Two writes are expected in total: the status update of the start-up and the host data of the
// first keep-alive. The second keep-alive repeats the same data and the third has none, and both
// fall within the 60-second throttle. The groups read at start-up serve all three.
TEST_F(ControlHandlerTest, WritesAfterStartupThenThrottled)
{
    startup(9, "5.0.0");
    HostInfo host {"h", "x86_64", "10.0.0.9", "Ubuntu", "22.04", "ubuntu", "linux"};
    notify(9, {"5.0.0", host, false});
    notify(9, {"5.0.0", host, false});
    notify(9);
    // Two connections: the writes may arrive in either order.
    EXPECT_THAT(writes(2), ::testing::UnorderedElementsAre(
                               HasSubstr("global update-status-code"),
                               HasSubstr("global update-agent-data {\"agent_ip\":\"10.0.0.9\"")));
    // Gives an unwanted third write time to arrive; writes(2) alone would return as soon as it saw
    // two.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(writes(2).size(), 2U);
    EXPECT_EQ(groupReads(), 1U);
}

TEST_F(ControlHandlerTest, ConcurrentKeepalivesWriteOnce)
{
    // A long interval keeps group refreshes out of the picture, so the threads compete only for
    // the keep-alive write.
    config.groupsRefreshIntervalSec = 3600;
    startup(10, "5.0.0");
    test::Outcomes<HttpResponse> replies;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        // After the start-up a keep-alive write is due for all eight threads at once. Exactly one
        // may claim it, so the decision and the new write time have to be a single step in the
        // registry.
        threads.emplace_back([&] { handler().handleNotify(10, {}, [&](const HttpResponse& r) { replies.add(r); }); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    ASSERT_TRUE(replies.waitFor(8));
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(writes(2), ::testing::UnorderedElementsAre(
                               HasSubstr("global update-status-code"),
                               R"(global update-keepalive {"connection_status":"active","id":10,"sync_status":"synced"})"));
}

TEST_F(ControlHandlerTest, ShutdownOfAnUnknownAgent)
{
    // On a worker node the status write asks for synchronisation with "syncreq_status", where
    // tests that leave workerNode alone see "synced".
    config.workerNode = true;
    test::Outcomes<HttpResponse> replies;
    handler().handleShutdown(11, {}, [&](const HttpResponse& r) { replies.add(r); });
    // There is no wait here on purpose: the reply has to be given before handleShutdown returns,
    // while the database write may follow later.
    ASSERT_EQ(replies.values().size(), 1U);
    EXPECT_EQ(replies.values()[0].status, 200);
    EXPECT_EQ(replies.values()[0].body, "{}");
    const auto entry = registry->get(11);
    ASSERT_NE(entry, nullptr);
    EXPECT_THAT(entry->groups, IsEmpty());
    // The entry is made without a group read, and a read time of 0 records that.
    EXPECT_EQ(entry->groupsReadAt, 0);
    EXPECT_THAT(writes(1), ElementsAre(R"(global update-connection-status {"connection_status":"disconnected","id":11,"status_code":3,"sync_status":"syncreq_status"})"));
}

TEST_F(ControlHandlerTest, DestroyedWithRequestsQueuedAnswersThemAll)
{
    // The last member makes the fake database take the command but stay silent, so the requests
    // remain open.
    kdb.setScript([](const std::string&) { return FakeKdbReply {"ok", 0ms, true}; });
    // Far above the 2 seconds allowed below: a destructor that waited for the deadline instead of
    // cancelling the requests would fail the test.
    kdbDeadlineMs = 10000;
    // Atomic because replies may come from several threads. The callbacks refer to these counters,
    // which are declared here so that they outlive the handler destroyed below.
    std::atomic<int> replies {0};
    std::atomic<int> unavailable {0};
    for (std::uint32_t agent = 1; agent <= 20; ++agent)
    {
        handler().handleStartup(agent, {"5.0.0"},
                                [&](const HttpResponse& r)
                                {
                                    ++replies;
                                    unavailable += r.status == 503 ? 1 : 0;
                                });
    }
    // The client has two connections, so once two commands have arrived both are busy and the
    // other requests are still waiting. Both kinds must be answered with 503 on destruction.
    ASSERT_TRUE(kdb.waitForCommands(2));
    const auto start = std::chrono::steady_clock::now();
    destroyHandler();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Checked right after the destructor, without a wait: each callback must have run by the time
    // it returns, and exactly once.
    EXPECT_EQ(replies.load(), 20);
    EXPECT_EQ(unavailable.load(), 20);
}

// No request is made at all, so the only thing that could hold up the destructor is the handler's
// own background work, which has to be woken and not waited out.
TEST_F(ControlHandlerTest, DestroyedWhileEvictionWaits)
{
    handler();
    const auto start = std::chrono::steady_clock::now();
    destroyHandler();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}
TEST_F(ControlHandlerTest, GroupsAreReadAgainOnlyAfterTheGenerationMoved)
{
    config.groupsRefreshIntervalSec = 0; // every keep-alive asks for the generation
    EXPECT_THAT(notify(30).body, HasSubstr(R"("groups":["default","web"])"));
    for (int i = 0; i < 5; ++i)
    {
        notify(30);
    }
    EXPECT_EQ(groupReads(), 1U);
    // The first keep-alive and the five repeats each ask for the generation, but as it stays at 7
    // the groups are read just once.
    EXPECT_EQ(generationReads(), 6U);

    groupsAnswer = R"(ok [{"group":"db"}])";
    // The database already has other groups, yet the old ones are still served because the
    // generation has not moved; the step to 8 is what triggers the second read.
    EXPECT_THAT(notify(30).body, HasSubstr(R"("groups":["default","web"])"));
    generationAnswer = "ok 8";
    EXPECT_THAT(notify(30).body, HasSubstr(R"("groups":["db"])"));
    EXPECT_EQ(registry->get(30)->groupsGeneration, 8U);
    notify(30);
    EXPECT_EQ(groupReads(), 2U);

    // A start-up's groups carry the generation known before they were read.
    startup(31, "5.0.0");
    notify(31);
    // The third read is the start-up's own. The keep-alive after it finds generation 8 on the
    // entry and reads nothing.
    EXPECT_EQ(groupReads(), 3U);
    EXPECT_EQ(registry->get(31)->groupsGeneration, 8U);
}

// The generation is shared by all agents: 50 keep-alives need 50 group reads the first time, one
// for each unknown agent, but a single generation read. In the second round the unchanged
// generation renews all 50 entries at the cost of one command.
TEST_F(ControlHandlerTest, OneGenerationReadPerRefreshIntervalForAllAgents)
{
    config.groupsRefreshIntervalSec = 1;
    std::vector<std::uint32_t> agents;
    for (std::uint32_t agent = 100; agent < 150; ++agent)
    {
        agents.push_back(agent);
    }
    notifyAll(agents);
    EXPECT_EQ(generationReads(), 1U);
    EXPECT_EQ(groupReads(), agents.size());
    // Just over the refresh interval of 1 second, so the second round finds both the generation
    // and the groups due.
    std::this_thread::sleep_for(1100ms);
    notifyAll(agents);
    EXPECT_EQ(generationReads(), 2U);
    EXPECT_EQ(groupReads(), agents.size());
}

TEST_F(ControlHandlerTest, GroupsAreReadOnEveryRefreshWhenTheGenerationCannotBeRead)
{
    config.groupsRefreshIntervalSec = 0;
    std::uint32_t agent = 40;
    // Three unusable answers: an error from a database that does not know the command, an "ok"
    // without a number, and a number with trailing text, which must not be taken as 7.
    for (const char* answer : {"err Invalid DB query syntax, near 'get-membership-generation'", "ok", "ok 7x"})
    {
        generationAnswer = answer;
        const auto before = groupReads();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_THAT(notify(agent).body, HasSubstr(R"("groups":["default","web"])")) << answer;
        }
        EXPECT_EQ(groupReads() - before, 3U) << answer;
        // Nothing is stored as the generation, so no later read can match it by accident and skip
        // a needed group read.
        EXPECT_EQ(registry->get(agent)->groupsGeneration, std::nullopt) << answer;
        // Each answer gets an agent of its own, so no groups cached under the previous answer can
        // affect the count.
        ++agent;
    }
}

TEST_F(ControlHandlerTest, ASilentDatabaseCostsAKeepaliveOneDeadline)
{
    config.groupsRefreshIntervalSec = 0;
    kdbDeadlineMs = 300;
    EXPECT_THAT(notify(50).body, HasSubstr(R"("groups":["default","web"])"));
    // Waits for the first keep-alive's own write. If it arrived after the count below was taken,
    // it would show up among the commands of the second keep-alive.
    ASSERT_EQ(writes(1).size(), 1U);
    kdb.setScript([](const std::string&) { return FakeKdbReply {"ok", 0ms, true}; });
    const auto before = kdb.queries().size();
    const auto reply = notify(50);
    EXPECT_EQ(reply.status, 200);
    EXPECT_THAT(reply.body, HasSubstr(R"("groups":["default","web"])"));
    // The generation read timed out and no group read followed it.
    const auto commands = kdb.queries();
    // A group read after the timed-out generation read would cost a second deadline of 300 ms, so
    // the cached groups are used straight away.
    EXPECT_THAT(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
                ElementsAre("global get-membership-generation"));
    // Agent 51 has no cached groups, so for it the same silence means 503.
    EXPECT_EQ(notify(51).status, 503);
}
} // namespace
} // namespace portald::control
