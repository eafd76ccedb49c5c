// Tests of Sweeper on a real store: owners reclaimed, paging, racing results, the watchdog.
#include <job_registry/sweeper.hpp>

#include <gtest/gtest.h>
#include <metrics/manager.hpp>

#include "executorDoubles.hpp"
#include "sleepingChild.hpp"
#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using execution::Executor;
using execution::Sweeper;

namespace
{
// Forwards to the real store and runs a hook just before each outcome write, where a sweep could come in.
class HookedStore : public storage::ITaskStore
{
public:
    // Keeps a reference, so the inner store must outlive this wrapper. The fixture passes its own
    // store().
    explicit HookedStore(storage::ITaskStore& inner)
        : m_inner(inner)
    {
    }

    // Empty until a test sets it. It runs on the thread that calls setResult, so state it shares
    // with the test body has to be atomic or locked.
    std::function<void()> beforeResult;

    bool setResult(const std::string& taskId,
                   const std::string& owner,
                   TaskStatus status,
                   std::int32_t attempts,
                   std::int32_t deferCount,
                   const std::optional<std::string>& lastError,
                   std::int64_t endTime) override
    {
        // Calling an empty std::function throws std::bad_function_call, and tests that set no hook
        // still write outcomes.
        if (beforeResult)
        {
            // At this point the handler has returned but the row is still claimed in the store,
            // which is the window a racing sweep could hit.
            beforeResult();
        }
        // The inner result is passed back unchanged, so the caller learns from the real store
        // whether its write took effect, including after a hook that changed the row.
        return m_inner.setResult(taskId, owner, status, attempts, deferCount, lastError, endTime);
    }

    bool createAgentTask(const AgentTask& task) override { return m_inner.createAgentTask(task); }
    std::vector<bool> createAgentTasks(const std::vector<AgentTask>& tasks) override
    {
        return m_inner.createAgentTasks(tasks);
    }
    std::vector<AgentTask> takePendingAgentTasks(const std::string& agentId, int limit) override
    {
        return m_inner.takePendingAgentTasks(agentId, limit);
    }
    std::int64_t expireAgentTasks(std::int64_t cutoff, int batch) override
    {
        return m_inner.expireAgentTasks(cutoff, batch);
    }
    std::int64_t deleteOldAgentTasks(std::int64_t cutoff, int batch) override
    {
        return m_inner.deleteOldAgentTasks(cutoff, batch);
    }
    storage::CreateManagerTaskResult createManagerTask(const storage::CreateManagerTaskRequest& request) override
    {
        return m_inner.createManagerTask(request);
    }
    std::optional<ClaimedTask> claim(const std::string& taskType, const std::string& owner, std::int64_t now) override
    {
        return m_inner.claim(taskType, owner, now);
    }
    std::int32_t requeue(const storage::RequeueRequest& request) override { return m_inner.requeue(request); }
    std::optional<ManagerTask> getManagerTask(const std::string& taskId) override
    {
        return m_inner.getManagerTask(taskId);
    }
    std::optional<ManagerTask> getManagerTaskByAgent(const std::string& agentId, const std::string& taskType) override
    {
        return m_inner.getManagerTaskByAgent(agentId, taskType);
    }
    std::vector<ManagerTaskSummary> listManagerTasks(const std::string& taskType,
                                                     const std::optional<TaskStatus>& status,
                                                     const std::string& afterTaskId,
                                                     std::int32_t limit) override
    {
        return m_inner.listManagerTasks(taskType, status, afterTaskId, limit);
    }
    std::int64_t countManagerTasks(const std::string& taskType, TaskStatus status) override
    {
        return m_inner.countManagerTasks(taskType, status);
    }
    std::vector<storage::DueType> pendingTypes() override { return m_inner.pendingTypes(); }
    std::optional<std::int64_t> minPendingNextAttemptAt() override { return m_inner.minPendingNextAttemptAt(); }
    std::vector<std::string> distinctPendingTaskTypes() override { return m_inner.distinctPendingTaskTypes(); }
    std::int64_t failPendingByType(const std::string& taskType, const std::string& lastError, std::int64_t endTime) override
    {
        return m_inner.failPendingByType(taskType, lastError, endTime);
    }
    std::vector<storage::ClaimedRow> claimedRows(const std::string& owner,
                                                 const std::string& afterTaskId,
                                                 std::int32_t limit) override
    {
        return m_inner.claimedRows(owner, afterTaskId, limit);
    }
    storage::RetentionCounts applyRetention(const storage::RetentionRules& rules) override
    {
        return m_inner.applyRetention(rules);
    }
    std::optional<storage::ScheduleRow> upsertSchedule(const std::string& scheduleId,
                                                       std::int64_t nextRunAt,
                                                       bool enabled) override
    {
        return m_inner.upsertSchedule(scheduleId, nextRunAt, enabled);
    }
    void setScheduleNextRun(const std::string& scheduleId, std::int64_t nextRunAt) override
    {
        m_inner.setScheduleNextRun(scheduleId, nextRunAt);
    }
    std::vector<storage::ScheduleRow> dueSchedules(std::int64_t now) override { return m_inner.dueSchedules(now); }
    bool scheduleHasActiveRun(const std::string& scheduleId) override
    {
        return m_inner.scheduleHasActiveRun(scheduleId);
    }
    std::optional<std::int64_t> minScheduleNextRun() override { return m_inner.minScheduleNextRun(); }
    void flushWrites() override { m_inner.flushWrites(); }
    bool checkpointWal() override { return m_inner.checkpointWal(); }
    std::int64_t compactStep(int maxPages) override { return m_inner.compactStep(maxPages); }
    std::optional<std::string> getMetadata(const std::string& key) override { return m_inner.getMetadata(key); }
    void setMetadata(const std::string& key, const std::string& value) override { m_inner.setMetadata(key, value); }

private:
    storage::ITaskStore& m_inner;
};

// Puts an executor and a sweeper over one hooked store, one registry and one set of metrics. Each
// has its own settable clock, so a test can age a claim for the sweeper without moving the
// executor's time.
class SweeperTest : public StoreTest
{
protected:
    // Called first in each test body rather than from SetUp, because the handler differs by test
    // and the hook can be set only once m_hooked exists. Without an argument the type gets a
    // handler that returns a default HandlerResult. The objects are made in dependency order: the
    // executor takes references to the hooked store and the registry, and the sweeper takes those
    // and the executor.
    void build(std::shared_ptr<IHandler> handler = nullptr)
    {
        if (!handler)
        {
            handler = std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; });
        }
        auto descriptor = type("known", handler);
        // The watchdog test counts on these 900 s: its two sweeper times lie just below and just
        // above 900 plus a 30 s grace.
        descriptor.watchdogBudget = 900;
        m_registry = std::make_unique<registry::TaskRegistry>(POLICY, std::vector {descriptor});
        m_metricsManager = std::make_shared<kelto::metrics::Manager>();
        m_metrics = std::make_shared<metrics::TaskMetrics>(m_metricsManager, m_registry->typeNames());
        // The executor and the sweeper both get this wrapper, not store(), so the executor's
        // outcome writes go through the hook.
        m_hooked = std::make_unique<HookedStore>(store());
        Executor::Options executorOptions;
        // The lambda reads the atomic on each call, so a test can change the time after the
        // executor is built.
        executorOptions.wallClock = [this] { return portald::common::TEST_systemAt(m_executorNow.load()); };
        m_executor = std::make_unique<Executor>(*m_hooked, *m_registry, executorOptions, m_metrics);
        Sweeper::Options sweeperOptions;
        sweeperOptions.wallClock = [this] { return portald::common::TEST_systemAt(m_sweeperNow.load()); };
        m_sweeper = std::make_unique<Sweeper>(*m_hooked, *m_registry, *m_executor, sweeperOptions, m_metrics);
    }

    // A row of the given type claimed by owner at claimTime.
    void claimed(const std::string& id, const std::string& owner, std::int64_t claimTime, const std::string& taskType = "known")
    {
        storage::CreateManagerTaskRequest request;
        request.taskId = id;
        // The row starts under a type of its own, so the claim below finds this row and not some
        // other pending row of the test. The UPDATE then gives it the wanted type, which may be
        // one the registry does not know.
        request.taskType = "claiming";
        request.payload = "{}";
        request.createTime = 1;
        ASSERT_EQ(store().createManagerTask(request).result, CreateResult::Created);
        // Checks that the claim took the new row; the optional is dereferenced, so a claim that
        // finds nothing breaks the test here.
        ASSERT_EQ(store().claim("claiming", owner, claimTime)->taskId, id);
        // The UPDATE below works on the database file by its path, not through the store, so the
        // new row is flushed first.
        store().flushWrites();
        Peer peer(dbPath());
        // Attempts 2 and defer count 1 differ from a fresh row, so a reclaim that reset or raised
        // them would show.
        peer.exec("UPDATE MANAGER_TASKS SET TASK_TYPE = '" + taskType + "', ATTEMPTS = 2, DEFER_COUNT = 1 WHERE TASK_ID = '"
                  + id + "';");
    }

    // Dereferences the lookup, so the id must exist.
    TaskStatus statusOf(const std::string& id) { return store().getManagerTask(id)->status; }

    // Atomic because the executor may read its clock off the test thread while the test sets a
    // time. Both clocks start at 100.
    std::atomic<std::int64_t> m_executorNow {100};
    std::atomic<std::int64_t> m_sweeperNow {100};
    // The order matters at destruction, which runs from the bottom up: the sweeper goes first,
    // then the executor, then the store wrapper, metrics and registry they were built on.
    std::unique_ptr<registry::TaskRegistry> m_registry;
    std::shared_ptr<kelto::metrics::Manager> m_metricsManager;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    std::unique_ptr<HookedStore> m_hooked;
    std::unique_ptr<Executor> m_executor;
    std::unique_ptr<Sweeper> m_sweeper;
};

std::uint64_t reclaimedCount(const kelto::metrics::IManager& manager)
{
    // The cast gives null when the metric is not a counter, and the result is dereferenced
    // unchecked, so the name has to match a registered counter.
    return std::dynamic_pointer_cast<kelto::metrics::ICounter>(manager.get("job_registry.manager_tasks.reclaimed"))->get();
}
} // namespace

TEST_F(SweeperTest, NothingClaimedNothingDone)
{
    build();
    LogCapture log;
    EXPECT_EQ(m_sweeper->sweepAll(), 0);
    EXPECT_EQ(m_sweeper->sweepOwn(), 0);
    // A sweep that returns nothing writes no line, so an ordinary start stays quiet.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(reclaimedCount(*m_metricsManager), 0U);
}

TEST_F(SweeperTest, OwnersDecideWhatIsReclaimed)
{
    build();
    SleepingChild live;
    SleepingChild killed;
    // Taken while the child still runs, since its pid and start time are read from it. The start
    // time is part of the string, so a later process under the same pid would have a different
    // one.
    const auto killedOwner = execution::OwnerIdentity {killed.pid(), killed.startTime(), 0}.toString();
    killed.stop();
    // The executor is not started in this test, so a row under its own owner string is a claim
    // that it is not running.
    const auto own = m_executor->ownerStrings().at(0);

    claimed("dead", killedOwner, 10);
    claimed("live", execution::OwnerIdentity {live.pid(), live.startTime(), 0}.toString(), 10);
    claimed("malformed", "not an owner", 10);
    claimed("own", own, 100);

    // The row "own" was claimed at 100, so it is 30 s old and stays. The row "live" is 120 s old
    // and stays too, because its process still runs. That leaves "dead" and "malformed", hence 2.
    m_sweeperNow = 130;
    LogCapture log;
    EXPECT_EQ(m_sweeper->sweepAll(), 2);
    EXPECT_EQ(statusOf("dead"), TaskStatus::Pending);
    EXPECT_EQ(statusOf("malformed"), TaskStatus::Pending);
    EXPECT_EQ(statusOf("live"), TaskStatus::Claimed);
    EXPECT_EQ(statusOf("own"), TaskStatus::Claimed) << "30 s is within the grace";
    EXPECT_EQ(log.lines(),
              std::vector<std::string> {"1:Startup sweep returned 2 manager tasks left claimed by a previous run"});

    // One second more makes the claim 31 s old, which is past the grace.
    m_sweeperNow = 131;
    EXPECT_EQ(m_sweeper->sweepOwn(), 1);
    const auto row = store().getManagerTask("own");
    EXPECT_EQ(row->status, TaskStatus::Pending);
    EXPECT_EQ(row->attempts, 2) << "a reclaim is not an attempt";
    EXPECT_EQ(row->deferCount, 1);
    // The next attempt is due at the time of the sweep, so the task does not wait out a further
    // delay.
    EXPECT_EQ(row->nextAttemptAt, 131);
    EXPECT_EQ(row->lastError, "reclaimed from a worker that is no longer running it");
    // Two rows from sweepAll and one from sweepOwn: both sweeps feed the same counter.
    EXPECT_EQ(reclaimedCount(*m_metricsManager), 3U);

    // The live child's claim from time 10 is now 99990 s old, so age alone does not cost another
    // process its claim. The other three rows are already pending, hence 0.
    m_sweeperNow = 100000;
    EXPECT_EQ(m_sweeper->sweepAll(), 0);
    EXPECT_EQ(statusOf("live"), TaskStatus::Claimed) << "another live process keeps its claim";
}

TEST_F(SweeperTest, StaleRowsArePagedThrough)
{
    build();
    SleepingChild killed;
    const auto owner = execution::OwnerIdentity {killed.pid(), killed.startTime(), 0}.toString();
    killed.stop();
    // The ids run from t1000 to t1249, all of one width, so their text order is also their
    // creation order.
    for (int index = 0; index < 250; ++index)
    {
        storage::CreateManagerTaskRequest request;
        request.taskId = "t" + std::to_string(1000 + index);
        request.taskType = "known";
        request.payload = "{}";
        request.createTime = 1;
        store().createManagerTask(request);
        // Each row is claimed right after its creation, so it is the one pending row of the type
        // and no claim can pick another.
        store().claim("known", owner, 10);
    }
    // The return value, the stored rows and the counter must agree on 250: a row skipped between
    // pages would lower them, and one counted twice would raise the first or the last.
    EXPECT_EQ(m_sweeper->sweepAll(), 250);
    EXPECT_EQ(store().countManagerTasks("known", TaskStatus::Pending), 250);
    EXPECT_EQ(reclaimedCount(*m_metricsManager), 250U);
}

TEST_F(SweeperTest, SweepDuringTheResultWriteLeavesTheTaskCompleted)
{
    std::atomic<int> runs {0};
    build(std::make_shared<ScriptedHandler>(
        [&](const ClaimedTask&)
        {
            // A task wrongly put back to pending could be run a second time, which this count
            // would show.
            ++runs;
            return HandlerResult {};
        }));
    // Long after the claim, so only the published run protects it.
    std::atomic<std::int64_t> reclaimedInWindow {-1};
    // Set after build(), which creates the wrapper, and before start(), after which the executor
    // may read the hook from its own thread.
    m_hooked->beforeResult = [&]
    {
        // The executor's clock stays at 100, so to the sweeper the claim is 99900 s old, far past
        // the 30 s grace.
        m_sweeperNow = 100000;
        reclaimedInWindow = m_sweeper->sweepOwn();
    };
    storage::CreateManagerTaskRequest request {"t1", "known", "{}", {}, {}, {}, 1, {}, false, 0};
    store().createManagerTask(request);
    m_executor->start();
    m_executor->notify("known");
    // Completed is written after the hook returns, so the value stored by the hook is final once
    // this wait ends.
    ASSERT_TRUE(waitFor([&] { return statusOf("t1") == TaskStatus::Completed; }));
    m_executor->stop();
    // The start value -1 tells a hook that did not run from a sweep that ran and reclaimed
    // nothing.
    EXPECT_EQ(reclaimedInWindow, 0);
    EXPECT_EQ(runs, 1);
}

TEST_F(SweeperTest, WatchdogReportsPastBudgetAndGrace)
{
    Gate gate;
    build(gate.handler());
    storage::CreateManagerTaskRequest request {"slow", "known", "{}", {}, {}, {}, 1, {}, false, 0};
    store().createManagerTask(request);
    m_executor->start();
    m_executor->notify("known");
    // Without this wait the watchdog could look before the handler runs and find no work to
    // report.
    ASSERT_TRUE(waitFor([&] { return gate.started.load(); }));
    LogCapture log;
    // The work started at 100 on the executor's clock, so it has run for 929 s, still below 900 +
    // 30.
    m_sweeperNow = 100 + 929;
    m_sweeper->runWatchdog();
    EXPECT_TRUE(log.lines().empty());
    m_sweeperNow = 100 + 931;
    m_sweeper->runWatchdog();
    // A second pass reports the same work again: the warning repeats for as long as the work runs,
    // hence two equal lines below.
    m_sweeper->runWatchdog();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>(2,
                                       "2:Executor work 'slow' of type 'known' has been running for 931 s, past its "
                                       "900 s budget. It cannot be interrupted; this is a report, not a recovery."));
    // Opens the gate before stop(), as the handler is still waiting on it.
    gate.release.set_value();
    m_executor->stop();
}

TEST_F(SweeperTest, UnregisteredTypes)
{
    build();
    SleepingChild killed;
    const auto owner = execution::OwnerIdentity {killed.pid(), killed.startTime(), 0}.toString();
    killed.stop();
    // The registry knows just "known", so "removed" stands for a type whose handler is gone. This
    // row is claimed by a dead process; the two below are pending from the start.
    claimed("gone-claimed", owner, 10, "removed");
    for (const auto* id : {"g1", "g2"})
    {
        storage::CreateManagerTaskRequest request {id, "removed", "{}", {}, {}, {}, 1, {}, false, 0};
        store().createManagerTask(request);
    }
    storage::CreateManagerTaskRequest known {"k1", "known", "{}", {}, {}, {}, 1, {}, false, 0};
    store().createManagerTask(known);

    EXPECT_EQ(m_sweeper->sweepAll(), 1) << "requeued without a wake-up";
    // Starts after sweepAll, so the line that the sweep logs is not among those compared below.
    LogCapture log;
    m_sweeperNow = 500;
    // Three rows: g1, g2 and the claimed row that the sweep above returned to pending. Run before
    // that sweep, this would have found two.
    EXPECT_EQ(m_sweeper->reapOrphanedTypes(), 3);
    EXPECT_EQ(log.lines(),
              std::vector<std::string> {"3:Retired 3 pending manager tasks of unknown type 'removed'. This build has no "
                                        "handler for it, so they could never have run."});
    const auto failed = store().getManagerTask("g1");
    EXPECT_EQ(failed->status, TaskStatus::Failed);
    EXPECT_EQ(failed->lastError, "unknown task type");
    // The end time comes from the sweeper's clock, set to 500 above.
    EXPECT_EQ(failed->endTime, 500);
    EXPECT_EQ(statusOf("k1"), TaskStatus::Pending);
    // The retired rows are now failed, no longer pending, so a second run finds nothing.
    EXPECT_EQ(m_sweeper->reapOrphanedTypes(), 0);
}
