// Tests of the built-in task types against host records: defaults, set values, schedules
// and the size rotation action.
#include <job_registry/builtinTypes.hpp>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storeFixture.hpp"

namespace job_registry::registry
{
namespace
{
// Host operations that answer nothing but record the size rotation's arguments.
struct QuietHost : host::IHostOps
{
    int workerState() override { return 0; }
    std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t, const std::string&) override { return {}; }
    std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t, const std::string&) override
    {
        return {};
    }
    std::optional<nlohmann::json> agentInfo(std::int32_t) override { return {}; }
    bool removeAgent(std::int32_t, std::int32_t, std::int32_t&) override { return false; }
    bool rotateLogDaily(bool, std::int32_t, std::int32_t) override { return false; }
    bool rotateLogBySize(bool compress, std::int32_t keep, std::int32_t rotations, std::int64_t threshold) override
    {
        ++sizeCalls;
        lastSize = {compress ? 1 : 0, keep, rotations, threshold};
        return sizeAnswer;
    }

    int sizeCalls {0};
    std::vector<std::int64_t> lastSize;
    bool sizeAnswer {true};
};

class BuiltinTypesTest : public ::testing::Test
{
protected:
    BuiltinTypesTest() { std::strcpy(m_config.holdings_sync_socket, "queue/sockets/inventory-sync-http.sock"); }

    TaskRegistry build() { return buildBuiltinRegistry(m_config, m_host, handlers::makeLocalConfig(m_config)); }

    job_registry_config_t m_config {};
    QuietHost m_host;
};

TEST_F(BuiltinTypesTest, ZeroedRecordTakesTheModuleDefaults)
{
    const auto registry = build();
    EXPECT_EQ(registry.typeNames(),
              (std::vector<std::string> {
                  "agent_delete_indexer", "vd_scan", "agent_disconnect_sweep", "agent_delete_old", "log_rotate_daily"}));
    const auto& policy = registry.policy();
    EXPECT_EQ(policy.maxAttempts, 8);
    EXPECT_EQ(policy.maxDefer, 48);
    EXPECT_EQ(policy.backoffBase, 30);
    EXPECT_EQ(policy.backoffCap, 900);
    EXPECT_EQ(policy.deferBase, 5);

    const auto* deletion = registry.find("agent_delete_indexer");
    ASSERT_NE(deletion, nullptr);
    EXPECT_EQ(deletion->concurrency, 4);
    EXPECT_EQ(deletion->maxAttempts, 0);
    EXPECT_EQ(deletion->maxDefer, 0);
    EXPECT_FALSE(deletion->terminalIsFinal);
    EXPECT_EQ(deletion->maxPending, 20000);
    EXPECT_EQ(deletion->watchdogBudget, 600);

    const auto* scan = registry.find("vd_scan");
    EXPECT_TRUE(scan->coalescePerAgent);
    EXPECT_EQ(scan->maxPending, 64);
    EXPECT_EQ(scan->watchdogBudget, 300);
    EXPECT_EQ(registry.find("agent_delete_old")->watchdogBudget, 90);
    EXPECT_EQ(registry.find("log_rotate_daily")->group, "rotation");
    EXPECT_EQ(registry.groupCaps().at("rotation"), 1);
}

TEST_F(BuiltinTypesTest, SetRecordValues)
{
    m_config.manager_task_backoff_base = 2000;
    m_config.manager_task_max_pending_deletes = -1;
    m_config.manager_task_max_pending_scans = 5;
    m_config.manager_task_delete_old_budget = 100;
    m_config.manager_task_max_attempts = 3;
    auto registry = build();
    EXPECT_EQ(registry.policy().backoffBase, 900);
    EXPECT_EQ(registry.policy().maxAttempts, 3);
    EXPECT_EQ(registry.find("agent_delete_indexer")->maxPending, 0);
    EXPECT_EQ(registry.find("vd_scan")->maxPending, 5);
    EXPECT_EQ(registry.find("agent_delete_old")->watchdogBudget, 160);

    m_config.manager_task_backoff_cap = 3;
    EXPECT_EQ(build().policy().deferBase, 3);
}

TEST_F(BuiltinTypesTest, DeletionDeadlineMustExceedTheScanDeadline)
{
    struct Case
    {
        std::int32_t scan;
        std::int32_t deletion;
        std::string message;
    };
    const std::string tail =
        "s): a scan holding an agent parks that agent's deletion behind it in the consumer's per-agent queue, so an "
        "equal or shorter deletion deadline would expire while parked";
    const Case cases[] {
        {600, 0, "manager_task_delete_timeout (600s) must exceed manager_task_vd_scan_timeout (600" + tail},
        {601, 600, "manager_task_delete_timeout (600s) must exceed manager_task_vd_scan_timeout (601" + tail},
        {0, 300, "manager_task_delete_timeout (300s) must exceed manager_task_vd_scan_timeout (300" + tail},
        {300, 301, ""},
    };
    for (const auto& c : cases)
    {
        m_config.manager_task_vd_scan_timeout = c.scan;
        m_config.manager_task_delete_timeout = c.deletion;
        try
        {
            build();
            EXPECT_TRUE(c.message.empty()) << c.scan << "/" << c.deletion;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(BuiltinTypesTest, SchedulesFollowTheRecord)
{
    auto schedules = buildBuiltinSchedules(m_config);
    ASSERT_EQ(schedules.size(), 3U);
    EXPECT_EQ(schedules[0].id, "agent_disconnect_sweep");
    EXPECT_EQ(schedules[0].nodeScope, schedule::NodeScope::MasterOnly);
    EXPECT_EQ(schedules[0].interval, 225);
    EXPECT_FALSE(schedules[0].enabled);
    EXPECT_EQ(schedules[1].interval, 0);
    EXPECT_FALSE(schedules[1].enabled);
    EXPECT_EQ(schedules[2].kind, schedule::ScheduleKind::Daily);
    EXPECT_EQ(schedules[2].nodeScope, schedule::NodeScope::Any);
    EXPECT_EQ(schedules[2].dailyOffset, 10);

    m_config.agents_disconnection_time = 100;
    m_config.manager_task_delete_old_agents = 10;
    m_config.manager_task_monitor_agents = 1;
    m_config.manager_task_log_rotate = 1;
    m_config.manager_task_log_day_wait = 45;
    schedules = buildBuiltinSchedules(m_config);
    EXPECT_EQ(schedules[0].interval, 60);
    EXPECT_TRUE(schedules[0].enabled);
    EXPECT_EQ(schedules[1].interval, 150);
    EXPECT_TRUE(schedules[1].enabled);
    EXPECT_EQ(schedules[2].dailyOffset, 45);
    EXPECT_TRUE(schedules[2].enabled);
    m_config.agents_disconnection_time = 30;
    EXPECT_EQ(buildBuiltinSchedules(m_config)[0].interval, 30);
}

TEST_F(BuiltinTypesTest, SizeRotationAction)
{
    m_config.manager_task_log_rotate = 1;
    m_config.manager_task_log_size_rotate = -1;
    EXPECT_FALSE(sizeRotationEnabled(m_config));
    m_config.manager_task_log_size_rotate = 0;
    EXPECT_TRUE(sizeRotationEnabled(m_config));

    test::LogCapture log;
    m_config.manager_task_log_compress = 1;
    const auto action = makeSizeRotationAction(m_host, handlers::makeLocalConfig(m_config));
    EXPECT_EQ(action->name, "log_rotate_size");
    EXPECT_EQ(action->group, "rotation");
    EXPECT_EQ(action->budget, 900);
    StopToken stop;
    action->fn(stop);
    EXPECT_EQ(m_host.lastSize, (std::vector<std::int64_t> {1, 31, 12, 536870912}));
    m_host.sizeAnswer = false;
    action->fn(stop);
    stop.requestStop();
    action->fn(stop);
    EXPECT_EQ(m_host.sizeCalls, 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"0:Rotated the manager log after it passed its size threshold"}));
}

} // namespace
} // namespace job_registry::registry
