// Tests of the maintenance handlers against a host double: sweep limits, old-agent
// deletion windows and refusals.
#include <job_registry/localHandlers.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storeFixture.hpp"

namespace job_registry::handlers
{
namespace
{
constexpr std::int64_t NOW = 1'700'000'000;

// The host as C functions over one agent table; every text it hands out is counted when freed.
struct Host
{
    struct Agent
    {
        std::string name;
        std::int64_t lastKeepalive {0};
        // The enrollment daemon's answer to its removal.
        int removeCode {0};
        bool removeAnswered {true};
    };

    static inline std::map<int, Agent> agents;
    static inline std::vector<int> disconnected;
    static inline std::vector<int> removed;
    static inline std::vector<int> askedAfter;
    // Listed, but their record cannot be read.
    static inline std::vector<int> unreadable;
    static inline int infoCalls = 0;
    static inline int allocated = 0;
    static inline int freed = 0;
    static inline std::int64_t threshold = 0;
    static inline int dailyResult = 0;

    static void reset()
    {
        agents.clear();
        disconnected.clear();
        removed.clear();
        askedAfter.clear();
        unreadable.clear();
        infoCalls = allocated = freed = 0;
        threshold = 0;
        dailyResult = 0;
    }

    static char* give(const nlohmann::json& value)
    {
        ++allocated;
        return ::strdup(value.dump().c_str());
    }

    static int disconnect(std::int64_t limit, const char* status, char** out)
    {
        threshold = limit;
        EXPECT_STREQ(status, "synced");
        *out = give(disconnected);
        return 0;
    }
    static int byStatus(int lastId, const char* status, char** out)
    {
        EXPECT_STREQ(status, "disconnected");
        askedAfter.push_back(lastId);
        auto ids = nlohmann::json::array();
        std::map<int, bool> listed;
        for (const auto& [id, agent] : agents)
        {
            listed[id] = true;
        }
        for (const auto id : unreadable)
        {
            listed[id] = true;
        }
        for (const auto& [id, unused] : listed)
        {
            if (id > lastId)
            {
                ids.push_back(id);
            }
        }
        *out = give(ids);
        return 0;
    }
    static int info(int id, char** out)
    {
        ++infoCalls;
        const auto found = agents.find(id);
        if (found == agents.end())
        {
            // Failure together with a text: the module still has to free it.
            *out = give("gone");
            return -1;
        }
        *out = give(nlohmann::json::array(
            {{{"id", id}, {"name", found->second.name}, {"last_keepalive", found->second.lastKeepalive}}}));
        return 0;
    }
    static void release(char* text)
    {
        ++freed;
        std::free(text);
    }
    static int remove(int id, int timeout, int* code)
    {
        EXPECT_EQ(timeout, 10);
        auto& agent = agents.at(id);
        if (!agent.removeAnswered)
        {
            return -1;
        }
        *code = agent.removeCode;
        if (agent.removeCode == 0)
        {
            removed.push_back(id);
            agents.erase(id);
        }
        return 0;
    }
    static int daily(int, int, int) { return dailyResult; }
};

const job_registry_host_ops_t TABLE {
    nullptr, &Host::disconnect, &Host::byStatus, &Host::info, &Host::release, &Host::remove, &Host::daily, nullptr};

class LocalHandlersTest : public ::testing::Test
{
protected:
    void SetUp() override { Host::reset(); }
    void TearDown() override { EXPECT_EQ(Host::allocated, Host::freed); }

    static ClaimedTask run(std::string payload)
    {
        ClaimedTask task;
        task.taskId = "t";
        task.payload = std::move(payload);
        return task;
    }

    static LocalConfig local()
    {
        LocalConfig config;
        config.agentsDisconnectionTime = 900;
        config.deleteOldAgents = 60;
        config.deleteOldBatch = 3;
        return config;
    }

    // Agents 1..count, silent far beyond the window.
    static void oldAgents(int count)
    {
        for (int id = 1; id <= count; ++id)
        {
            Host::agents[id] = {"agent-" + std::to_string(id), NOW - 100000};
        }
    }

    host::CHostOps m_ops {TABLE};
    StopToken m_stop;
    std::int64_t m_now {NOW};
    portald::common::SystemClock m_clock {[this] { return portald::common::TEST_systemAt(m_now); }};
};

TEST_F(LocalHandlersTest, SweepLooksUpAtMostItsLimitAndCountsTheRest)
{
    test::LogCapture log;
    for (int id = 1; id <= 500; ++id)
    {
        Host::disconnected.push_back(id);
        Host::agents[id] = {"n" + std::to_string(id), 0};
    }
    auto config = local();
    config.disconnectLogMax = 200;
    DisconnectSweepHandler sweep(m_ops, config, m_clock);
    const auto result = sweep.run(run(""), m_stop);
    EXPECT_EQ(result.outcome, Outcome::Ok);
    EXPECT_EQ(Host::threshold, NOW - 900);
    EXPECT_EQ(Host::infoCalls, 200);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 202U);
    EXPECT_EQ(lines[0], "0:Agent '1' (n1) is disconnected.");
    EXPECT_EQ(lines[199], "0:Agent '200' (n200) is disconnected.");
    EXPECT_EQ(lines[200], "1:Agent disconnection sweep transitioned 500 agent(s) to disconnected.");
    EXPECT_EQ(lines[201], "1:300 of them were not logged individually; the per-agent lookup is bounded to 200 per sweep.");
}

TEST_F(LocalHandlersTest, SweepLookupsEndWithTheirBudgetAndNamesAreEscaped)
{
    test::LogCapture log;
    Host::disconnected = {1, 2, 3};
    Host::agents[1] = {"bad\nname", 0};
    Host::agents[2] = {"b", 0};
    Host::agents[3] = {"c", 0};
    auto config = local();
    int calls = 0;
    // The clock passes the 30 s budget after the first look-up.
    DisconnectSweepHandler sweep(
        m_ops, config, [&] { return portald::common::TEST_systemAt(NOW + (calls++ >= 2 ? 30 : 0)); });
    EXPECT_EQ(sweep.run(run(""), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::infoCalls, 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "0:Agent '1' (bad\\x0aname) is disconnected.");
    EXPECT_EQ(lines[2], "1:2 of them were not logged individually; the per-agent lookup is bounded to 200 per sweep.");
}

TEST_F(LocalHandlersTest, SweepWithoutMonitoringOrHostAnswer)
{
    test::LogCapture log;
    Host::disconnected = {4, 5};
    auto config = local();
    config.monitorAgents = false;
    DisconnectSweepHandler quiet(m_ops, config, m_clock);
    EXPECT_EQ(quiet.run(run(""), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::infoCalls, 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"1:Agent disconnection sweep transitioned 2 agent(s) to disconnected."}));

    host::CHostOps none(job_registry_host_ops_t {});
    DisconnectSweepHandler missing(none, config, m_clock);
    const auto result = missing.run(run(""), m_stop);
    EXPECT_EQ(result.outcome, Outcome::Retryable);
    EXPECT_EQ(result.detail, "kelto-db did not complete the disconnection sweep");
}

TEST_F(LocalHandlersTest, DeletionResumesWithinOneScheduledRun)
{
    oldAgents(7);
    DeleteOldAgentsHandler deletion(m_ops, local(), m_clock);
    const auto first = deletion.run(run(R"({"scheduled_run_at":1000})"), m_stop);
    EXPECT_EQ(first.outcome, Outcome::Incomplete);
    EXPECT_EQ(first.detail, "more agents to examine");
    EXPECT_EQ(Host::removed, (std::vector<int> {1, 2, 3}));

    EXPECT_EQ(deletion.run(run(R"({"scheduled_run_at":1000})"), m_stop).outcome, Outcome::Incomplete);
    EXPECT_EQ(deletion.run(run(R"({"scheduled_run_at":1000})"), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::askedAfter, (std::vector<int> {0, 3, 6}));
    EXPECT_EQ(Host::removed.size(), 7U);

    // A new scheduled run starts again from the lowest id; so does a payload without the slot.
    oldAgents(2);
    EXPECT_EQ(deletion.run(run(R"({"scheduled_run_at":2000})"), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(deletion.run(run("not json"), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::askedAfter, (std::vector<int> {0, 3, 6, 0, 0}));
}

TEST_F(LocalHandlersTest, DeletionKeepsAgentsInsideTheirWindow)
{
    // Exactly at the limit stays; one second older goes.
    const auto limit = NOW - 900 - 60 * 60;
    Host::agents[1] = {"at-limit", limit};
    Host::agents[2] = {"older", limit - 1};
    Host::agents[3] = {"never-seen", 0};
    auto config = local();
    config.deleteOldBatch = 10;
    DeleteOldAgentsHandler deletion(m_ops, config, m_clock);
    EXPECT_EQ(deletion.run(run(""), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::removed, (std::vector<int> {2, 3}));

    config.deleteOldAgents = 0;
    DeleteOldAgentsHandler off(m_ops, config, m_clock);
    Host::askedAfter.clear();
    EXPECT_EQ(off.run(run(""), m_stop).outcome, Outcome::Ok);
    EXPECT_TRUE(Host::askedAfter.empty());
}

TEST_F(LocalHandlersTest, RefusedRemovalStopsTheWalkBeforeTheRefusedAgent)
{
    test::LogCapture log;
    oldAgents(3);
    Host::agents[2].removeCode = 9021;
    auto config = local();
    config.deleteOldBatch = 10;
    DeleteOldAgentsHandler deletion(m_ops, config, m_clock);
    const auto refused = deletion.run(run(R"({"scheduled_run_at":5})"), m_stop);
    EXPECT_EQ(refused.outcome, Outcome::Retryable);
    EXPECT_EQ(refused.detail, "enrolld's deletion backlog is full");
    EXPECT_EQ(Host::removed, (std::vector<int> {1}));
    EXPECT_EQ(log.lines().back(), "1:Agent retention sweep removed 1 agent(s).");

    Host::agents[2].removeCode = 0;
    EXPECT_EQ(deletion.run(run(R"({"scheduled_run_at":5})"), m_stop).outcome, Outcome::Ok);
    EXPECT_EQ(Host::askedAfter, (std::vector<int> {0, 1}));
    EXPECT_EQ(Host::removed, (std::vector<int> {1, 2, 3}));
}

TEST_F(LocalHandlersTest, UnreadableAgentsAreSkippedAndMissingOperationsRetry)
{
    Host::unreadable = {1};
    Host::agents[2] = {"silent-enrolld", NOW - 100000, 0, false};
    DeleteOldAgentsHandler deletion(m_ops, local(), m_clock);
    const auto result = deletion.run(run(""), m_stop);
    EXPECT_EQ(result.outcome, Outcome::Retryable);
    EXPECT_EQ(result.detail, "enrolld did not answer the removal");
    // The unreadable agent is passed; the unanswered one is examined first next time.
    EXPECT_EQ(deletion.run(run(""), m_stop).outcome, Outcome::Retryable);
    EXPECT_EQ(Host::askedAfter, (std::vector<int> {0, 1}));

    host::CHostOps none(job_registry_host_ops_t {});
    DeleteOldAgentsHandler missing(none, local(), m_clock);
    EXPECT_EQ(missing.run(run(""), m_stop).detail, "kelto-db did not return the disconnected agents");
    StopToken stopped;
    stopped.requestStop();
    EXPECT_EQ(deletion.run(run(""), stopped).detail, "the manager is shutting down");
}

TEST(DeleteOldOutcome, RemovalAnswers)
{
    struct Case
    {
        bool answered;
        std::int32_t code;
        Outcome outcome;
        std::string detail;
    };
    const Case cases[] {
        {false, 0, Outcome::Retryable, "enrolld did not answer the removal"},
        {true, 0, Outcome::Ok, ""},
        {true, 9010, Outcome::Ok, ""},
        {true, 9011, Outcome::Ok, ""},
        {true, 9021, Outcome::Retryable, "enrolld's deletion backlog is full"},
        {true, 9015, Outcome::Terminal, "this node is no longer the cluster master"},
        {true, 9018, Outcome::Retryable, "enrolld refused the removal with error 9018"},
        {true, 9020, Outcome::Retryable, "enrolld refused the removal with error 9020"},
        {true, -3, Outcome::Retryable, "enrolld refused the removal with error -3"},
    };
    for (const auto& c : cases)
    {
        const auto result = deleteOldOutcome(c.answered, c.code);
        EXPECT_EQ(result.outcome, c.outcome) << c.code;
        EXPECT_EQ(result.detail, c.detail) << c.code;
    }
}

TEST_F(LocalHandlersTest, DailyRotation)
{
    LogRotateHandler rotate(m_ops, local());
    EXPECT_EQ(rotate.run(run(""), m_stop).outcome, Outcome::Ok);
    Host::dailyResult = -1;
    const auto failed = rotate.run(run(""), m_stop);
    EXPECT_EQ(failed.outcome, Outcome::Retryable);
    EXPECT_EQ(failed.detail, "the daily log rotation did not complete");
    StopToken stopped;
    stopped.requestStop();
    EXPECT_EQ(rotate.run(run(""), stopped).detail, "shutting down before the rotation started");
}

TEST(LocalConfig, DerivedFromTheStartRecord)
{
    job_registry_config_t config {};
    auto local = makeLocalConfig(config);
    EXPECT_EQ(local.agentsDisconnectionTime, 900);
    EXPECT_EQ(local.disconnectLogMax, 200);
    EXPECT_EQ(local.logKeepDays, 31);
    EXPECT_EQ(local.logDailyRotations, 12);
    EXPECT_EQ(local.logSizeRotate, 536870912);
    EXPECT_EQ(local.deleteOldBatch, 200);
    EXPECT_EQ(local.deleteOldBudget, 30);
    EXPECT_EQ(local.kdbTimeout, 10);
    EXPECT_FALSE(local.monitorAgents);

    config.manager_task_disconnect_log_max = -1;
    config.manager_task_log_keep_days = -1;
    config.manager_task_log_size_rotate = 3;
    config.manager_task_monitor_agents = 1;
    local = makeLocalConfig(config);
    EXPECT_EQ(local.disconnectLogMax, 0);
    EXPECT_EQ(local.logKeepDays, 0);
    EXPECT_EQ(local.logSizeRotate, 3 * 1048576);
    EXPECT_TRUE(local.monitorAgents);
}

} // namespace
} // namespace job_registry::handlers
