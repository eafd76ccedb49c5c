// Tests of Scheduler on a moved clock: runs per slot, node scope, retention intervals,
// stops and wake-ups.
#include <job_registry/scheduler.hpp>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <job_registry/taskId.hpp>

#include "executorDoubles.hpp"
#include "storeFixture.hpp"

namespace job_registry::schedule
{
namespace
{
using namespace job_registry::test;

// Host operations whose worker state the test sets; nothing else is used by the scheduler.
struct RoleHost : host::IHostOps
{
    // Counts the queries so a test can check how often one pass asks. The state is 0 for a master,
    // 1 for a worker and -1 for unknown.
    int workerState() override
    {
        ++asked;
        return state;
    }
    // The braces make an empty optional, meaning no answer, and not an empty list of agents.
    std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t, const std::string&) override { return {}; }
    std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t, const std::string&) override
    {
        return {};
    }
    std::optional<nlohmann::json> agentInfo(std::int32_t) override { return {}; }
    bool removeAgent(std::int32_t, std::int32_t, std::int32_t&) override { return false; }
    bool rotateLogDaily(bool, std::int32_t, std::int32_t) override { return false; }
    bool rotateLogBySize(bool, std::int32_t, std::int32_t, std::int64_t) override { return false; }

    std::atomic<int> state {0};
    std::atomic<int> asked {0};
};

class SchedulerTest : public StoreTest
{
protected:
    static constexpr std::int64_t T = 1'700'000'000;

    // Executor and sweeper read the time from m_now through lambdas that capture this, so storing
    // a new m_now moves both clocks at once. The executor is built but not started, which is why
    // spawned runs stay pending until a test finishes them itself.
    SchedulerTest()
    {
        m_wallNow = T;
        m_handler = std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; });
        m_registry = std::make_unique<registry::TaskRegistry>(
            POLICY, std::vector<registry::TaskTypeDescriptor> {type("sweep", m_handler), type("rotate", m_handler)});
        Executor::Options executorOptions;
        executorOptions.wallClock = [this] { return portald::common::TEST_systemAt(m_now.load()); };
        m_executor = std::make_unique<Executor>(store(), *m_registry, executorOptions, nullptr);
        execution::Sweeper::Options sweeperOptions;
        sweeperOptions.wallClock = [this] { return portald::common::TEST_systemAt(m_now.load()); };
        m_sweeper = std::make_unique<execution::Sweeper>(store(), *m_registry, *m_executor, sweeperOptions, nullptr);
    }

    ~SchedulerTest() override
    {
        // The scheduler goes first because it holds references to the executor and the sweeper. It
        // is null if a test never built one.
        if (m_scheduler)
        {
            m_scheduler->stop();
        }
        m_executor->stop();
    }

    using Executor = execution::Executor;

    // Builds the scheduler under test on the same m_now clock, replacing any wall clock in the
    // options. The reference stays valid until the next call, which destroys the old scheduler.
    Scheduler& scheduler(std::vector<Schedule> schedules, Scheduler::Options options = {})
    {
        options.wallClock = [this] { return portald::common::TEST_systemAt(m_now.load()); };
        // Without a pause of its own a test gets one that returns at once, so no real time passes
        // between batches.
        if (!options.pause)
        {
            options.pause = [](std::chrono::milliseconds) {};
        }
        m_scheduler = std::make_unique<Scheduler>(
            store(), *m_executor, *m_sweeper, m_host, std::move(schedules), std::move(options), nullptr);
        return *m_scheduler;
    }

    static Schedule every60(NodeScope scope = NodeScope::MasterOnly)
    {
        return {"sweep", "sweep", scope, ScheduleKind::Interval, 60, 0, true};
    }

    std::int64_t nextRunOf(const std::string& id)
    {
        // Writes are queued in the store, and the peer reads over its own connection, so an
        // unflushed change would be missed.
        store().flushWrites();
        Peer peer(dbPath());
        return std::stoll(peer.scalar("SELECT NEXT_RUN_AT FROM MANAGER_TASK_SCHEDULES WHERE SCHEDULE_ID = '" + id + "';"));
    }

    std::int64_t countOf(const std::string& type, TaskStatus status)
    {
        return store().countManagerTasks(type, status);
    }

    // Completes a pending run without the executor, by claiming it and storing the result under
    // the same owner. A failed assertion leaves just this helper, not the calling test.
    void finishRun(const std::string& type, std::int64_t at)
    {
        auto claimed = store().claim(type, "test-owner", at);
        ASSERT_TRUE(claimed);
        ASSERT_TRUE(store().setResult(claimed->taskId, "test-owner", TaskStatus::Completed, 1, 0, std::nullopt, at));
    }

    // Atomic because started scheduler and executor threads read it while the test moves it.
    std::atomic<std::int64_t> m_now {T};
    RoleHost m_host;
    std::shared_ptr<ScriptedHandler> m_handler;
    std::unique_ptr<registry::TaskRegistry> m_registry;
    std::unique_ptr<Executor> m_executor;
    std::unique_ptr<execution::Sweeper> m_sweeper;
    // Declared last so it is destroyed first, before the objects it refers to.
    std::unique_ptr<Scheduler> m_scheduler;
};

TEST_F(SchedulerTest, OneRunPerDueSlotAndSkippedSlotsWhileActive)
{
    LogCapture log;
    auto& runner = scheduler({every60()});
    runner.reconcileSchedules();
    EXPECT_EQ(nextRunOf("sweep"), T + 60);

    runner.spawnDueRuns(T + 59);
    EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 0);
    runner.spawnDueRuns(T + 60);
    EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 1);
    // The id is derived from the schedule and the slot time, so the same slot yields the same id.
    // That is what lets a repeated slot be recognised as already served.
    const auto run = store().getManagerTask(taskId::forScheduledRun("sweep", T + 60));
    ASSERT_TRUE(run);
    EXPECT_EQ(nlohmann::json::parse(run->payload), nlohmann::json({{"scheduled_run_at", T + 60}}));
    EXPECT_EQ(run->scheduleId, "sweep");
    EXPECT_EQ(nextRunOf("sweep"), T + 120);

    // The run is still pending: the slot of T + 120 is dropped, not queued.
    runner.spawnDueRuns(T + 130);
    EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 1);
    // The next slot is counted on the schedule's own grid, not from now: from T + 120 it is T +
    // 180, not T + 190.
    EXPECT_EQ(nextRunOf("sweep"), T + 180);

    // After a crash that lost the advance, the served slot comes round again and collides.
    finishRun("sweep", T + 200);
    store().setScheduleNextRun("sweep", T + 60);
    runner.spawnDueRuns(T + 200);
    EXPECT_EQ(countOf("sweep", TaskStatus::Completed), 1);
    EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 0);
    // From T + 60 in steps of 60, T + 240 is the first slot after T + 200.
    EXPECT_EQ(nextRunOf("sweep"), T + 240);

    const auto lines = log.lines();
    const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("0:Schedule 'sweep' still has an active run; skipping this slot."));
    EXPECT_TRUE(has("0:Run for 'sweep' slot " + std::to_string(T + 60) + " already existed; nothing to do."));
}

TEST_F(SchedulerTest, MasterOnlySchedulesIdleUnlessTheNodeIsKnownMaster)
{
    auto& runner = scheduler({every60(), {"rotate", "rotate", NodeScope::Any, ScheduleKind::Interval, 60, 0, true}});
    runner.reconcileSchedules();
    // On a worker and on a node of unknown role the slot still moves on by 60 without a run, so no
    // backlog waits for a node that later becomes master.
    for (const int state : {1, -1})
    {
        m_host.state = state;
        m_host.asked = 0;
        const auto slot = nextRunOf("sweep");
        runner.spawnDueRuns(slot);
        EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 0) << state;
        EXPECT_EQ(nextRunOf("sweep"), slot + 60) << state;
        // Asked once per pass, however many schedules need it.
        EXPECT_EQ(m_host.asked, 1);
    }
    // The first pass created this run whatever the role. The second found it still pending and
    // skipped its slot, so there is one and not two.
    EXPECT_EQ(countOf("rotate", TaskStatus::Pending), 1);
}

TEST_F(SchedulerTest, UnknownAndDisabledSchedules)
{
    LogCapture log;
    auto disabled = every60();
    disabled.enabled = false;
    auto& runner = scheduler({disabled});
    runner.reconcileSchedules();
    // Puts a row in the database that has no matching definition in the scheduler.
    store().upsertSchedule("ghost", T, true);
    store().setScheduleNextRun("ghost", T);
    runner.spawnDueRuns(T + 1);
    // The unknown row is pushed a day ahead, so it is not due, and not warned about, on every
    // pass.
    EXPECT_EQ(nextRunOf("ghost"), T + 1 + 86400);
    EXPECT_EQ(log.lines().back(), "2:Ignoring unknown schedule 'ghost'; this build has no definition for it.");
    EXPECT_EQ(countOf("sweep", TaskStatus::Pending), 0);
}

TEST_F(SchedulerTest, RetentionCompactionAndCheckpointRunEachInterval)
{
    LogCapture log;
    Scheduler::Options options;
    options.retentionInterval = 300;
    options.taskTtl = 3600;
    auto& runner = scheduler({}, options);
    for (int i = 0; i < 3; ++i)
    {
        // Created between T - 4000 and T - 3998, beyond the TTL of 3600 seconds, so all three
        // expire while "fresh" does not.
        store().createAgentTask({"old-" + std::to_string(i), "001", "upgrade", "{}", T - 4000 + i});
    }
    store().createAgentTask({"fresh", "001", "upgrade", "{}", T});
    const auto checkpoints = [&]
    {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), "5:Checkpointed the tasks database; its WAL is back to empty.");
    };

    // The first pass does retention at once. The next is due when a full 300 seconds have gone by:
    // T + 299 is too early and T + 300 is enough.
    runner.runPass(T);
    EXPECT_EQ(checkpoints(), 1);
    store().flushWrites();
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM TASKS WHERE STATUS = 'expired';"), "3");
    EXPECT_EQ(peer.scalar("SELECT STATUS FROM TASKS WHERE TASK_ID = 'fresh';"), "pending");
    runner.runPass(T + 299);
    EXPECT_EQ(checkpoints(), 1);
    runner.runPass(T + 300);
    EXPECT_EQ(checkpoints(), 2);
    const auto lines = log.lines();
    // Matches the start of the line, leaving the rest of the message open.
    EXPECT_NE(std::find_if(lines.begin(),
                           lines.end(),
                           [](const std::string& line) { return line.rfind("5:Compacted the tasks database in 1 step(s)", 0) == 0; }),
              lines.end());
}

TEST_F(SchedulerTest, StopDuringExpiryEndsAfterTheCurrentBatch)
{
    std::vector<AgentTask> tasks;
    for (int i = 0; i < 1200; ++i)
    {
        // 1200 expired tasks need more than one batch of 500, so there is a pause at which to
        // stop.
        tasks.push_back({"t" + std::to_string(i), "001", "upgrade", "{}", T - 7200});
    }
    store().createAgentTasks(tasks);
    Scheduler::Options options;
    int pauses = 0;
    // Runs between batches, on the test's own thread because runRetention is called directly.
    // m_scheduler is read when the pause happens, by which time the helper has set it.
    options.pause = [&](std::chrono::milliseconds)
    {
        ++pauses;
        m_scheduler->stop();
    };
    auto& runner = scheduler({}, options);
    runner.runRetention(T);
    EXPECT_EQ(pauses, 1);
    store().flushWrites();
    Peer peer(dbPath());
    // One batch was finished and the other 700 tasks were left untouched, so a stop does not cut a
    // batch short.
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM TASKS WHERE STATUS = 'expired';"), "500");
}

TEST_F(SchedulerTest, WakeEndsTheWaitSoADueSlotIsServedAtOnce)
{
    auto& runner = scheduler({every60()});
    // The executor has to run here, since the test waits for the handler to see the task and not
    // just for a pending row.
    m_executor->start();
    runner.start();
    m_now = T + 60;
    // Moving m_now does not end a wait that runs in real time, so the scheduler has to be woken to
    // look at the clock again.
    runner.wake();
    EXPECT_TRUE(waitFor([&] { return m_handler->order().size() == 1; }));
    EXPECT_EQ(m_handler->order().front(), taskId::forScheduledRun("sweep", T + 60));
    const auto before = std::chrono::steady_clock::now();
    runner.stop();
    // The schedule is not due for another minute, so a quick return shows that stop ends the wait
    // too.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(SchedulerTest, NextWakeIsTheEarliestDeadlineAfterNow)
{
    Scheduler::Options options;
    options.pollInterval = 60;
    auto& runner = scheduler({{"sweep", "sweep", NodeScope::Any, ScheduleKind::Interval, 20, 0, true}}, options);
    runner.reconcileSchedules();
    // The schedule's slot at T + 20 comes before the poll limit of T + 60, so it wins.
    EXPECT_EQ(runner.computeNextWake(T), T + 20);
    // A pending task due sooner pulls the wake in; one due already is ignored.
    storage::CreateManagerTaskRequest request;
    request.taskId = "later";
    request.taskType = "sweep";
    request.payload = "{}";
    request.createTime = T;
    request.nextAttemptAt = T + 7;
    store().createManagerTask(request);
    EXPECT_EQ(runner.computeNextWake(T), T + 7);
    // At T + 7 the task is due already and no longer counts, which leaves the slot at T + 20.
    EXPECT_EQ(runner.computeNextWake(T + 7), T + 20);
    // Neither deadline lies after T + 20, so the poll interval alone decides: T + 80.
    EXPECT_EQ(runner.computeNextWake(T + 20), T + 20 + 1 + 59);
}

} // namespace
} // namespace job_registry::schedule
