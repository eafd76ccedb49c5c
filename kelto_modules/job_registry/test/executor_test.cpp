// Tests of Executor on a real store: group turns, signalled actions, deferrals, stops,
// exceptions and reclaimed rows.
#include <job_registry/executor.hpp>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <metrics/manager.hpp>

#include "executorDoubles.hpp"
#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using execution::Executor;
using namespace std::chrono_literals;

namespace
{
class ExecutorTest : public StoreTest
{
protected:
    void add(const std::string& id, const std::string& taskType)
    {
        storage::CreateManagerTaskRequest request;
        request.taskId = id;
        request.taskType = taskType;
        request.payload = "{}";
        request.createTime = 1;
        ASSERT_EQ(store().createManagerTask(request).result, CreateResult::Created);
    }

    void build(std::vector<registry::TaskTypeDescriptor> types, int workers = 1)
    {
        m_registry = std::make_unique<registry::TaskRegistry>(POLICY, std::move(types));
        m_metricsManager = std::make_shared<kelto::metrics::Manager>();
        m_metrics = std::make_shared<metrics::TaskMetrics>(m_metricsManager, m_registry->typeNames());
        Executor::Options executorOptions;
        executorOptions.workers = workers;
        executorOptions.claimRetryPause = m_claimPause;
        executorOptions.wallClock = [] { return portald::common::TEST_systemAt(100); };
        m_executor = std::make_unique<Executor>(store(), *m_registry, executorOptions, m_metrics);
    }

    TaskStatus statusOf(const std::string& id) { return store().getManagerTask(id)->status; }

    std::chrono::milliseconds m_claimPause {1000};
    std::unique_ptr<registry::TaskRegistry> m_registry;
    std::shared_ptr<kelto::metrics::Manager> m_metricsManager;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    std::unique_ptr<Executor> m_executor;
};

bool logged(const LogCapture& log, const std::string& line)
{
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST_F(ExecutorTest, WorkersBelowOneMakeOne)
{
    build({type("t", std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; }))}, 0);
    const auto owners = m_executor->ownerStrings();
    ASSERT_EQ(owners.size(), 1U);
    EXPECT_EQ(owners[0], execution::selfIdentity(0).toString());
}

TEST_F(ExecutorTest, ReadyTypesOfOneGroupTakeTurns)
{
    auto handler = std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; });
    build({type("a", handler, "g"), type("b", handler, "g")}, 3);
    for (const auto* id : {"a1", "a2"})
    {
        add(id, "a");
    }
    for (const auto* id : {"b1", "b2"})
    {
        add(id, "b");
    }
    m_executor->start();
    m_executor->notifyTypes({"a", "b"});
    ASSERT_TRUE(waitFor([&] { return handler->order().size() == 4; }));
    m_executor->stop();
    EXPECT_EQ(handler->order(), (std::vector<std::string> {"a1", "b1", "a2", "b2"}));
    EXPECT_EQ(handler->mostAtOnce(), 1);
    for (const auto* id : {"a1", "a2", "b1", "b2"})
    {
        EXPECT_EQ(statusOf(id), TaskStatus::Completed) << id;
    }
}

TEST_F(ExecutorTest, SignalledActionWaitsForItsGroupAndRunsOnce)
{
    Gate gate;
    auto handler = gate.handler();
    build({type("t", handler, "g")}, 2);
    std::atomic<int> actionRuns {0};
    m_executor->registerPeriodicAction(std::make_shared<Executor::PeriodicAction>(
        Executor::PeriodicAction {"rotate", "g", [&](const StopToken&) { ++actionRuns; }, 60}));
    add("t1", "t");
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return gate.started.load(); }));
    m_executor->signalPeriodicAction("rotate");
    m_executor->signalPeriodicAction("rotate");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(actionRuns, 0) << "the group's only slot is taken";
    gate.release.set_value();
    ASSERT_TRUE(waitFor([&] { return actionRuns == 1; }));
    std::this_thread::sleep_for(20ms);
    m_executor->stop();
    EXPECT_EQ(actionRuns, 1);
}

TEST_F(ExecutorTest, DeferralsWarnAtThreeAndErrAtTwenty)
{
    auto handler = std::make_shared<ScriptedHandler>(
        [](const ClaimedTask&) { return HandlerResult {Outcome::NotReady, "consumer not listening"}; });
    build({type("t", handler)});
    add("at3", "t");
    add("at20", "t");
    add("at6", "t");
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("UPDATE MANAGER_TASKS SET DEFER_COUNT = CASE TASK_ID WHEN 'at3' THEN 2 WHEN 'at20' THEN 19 ELSE 5 END;");
    }
    LogCapture log;
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return handler->order().size() == 3 && statusOf("at6") == TaskStatus::Pending; }));
    m_executor->stop();
    EXPECT_TRUE(logged(log, "2:Manager task 'at3' of type 't' has deferred 3 times in a row: consumer not listening"));
    EXPECT_TRUE(logged(log, "3:Manager task 'at20' of type 't' has deferred 20 times in a row: consumer not listening"));
    for (const auto& line : log.lines())
    {
        EXPECT_EQ(line.find("'at6'"), std::string::npos) << line;
    }
    const auto row = store().getManagerTask("at3");
    EXPECT_EQ(row->deferCount, 3);
    EXPECT_EQ(row->nextAttemptAt, 100 + 20);
    EXPECT_EQ(row->lastError, "consumer not listening");
}

TEST_F(ExecutorTest, StopWaitsForAHandlerThatIgnoresTheToken)
{
    Gate gate;
    auto handler = gate.handler();
    build({type("t", handler)});
    add("t1", "t");
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return gate.started.load(); }));
    auto stopped = std::async(std::launch::async, [&] { m_executor->stop(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
    gate.release.set_value();
    stopped.get();
    EXPECT_EQ(statusOf("t1"), TaskStatus::Completed) << "the running task finishes and records its outcome";
    m_executor->stop();
}

TEST_F(ExecutorTest, HandlerExceptionsBecomeRetries)
{
    auto handler = std::make_shared<ScriptedHandler>(
        [](const ClaimedTask& task) -> HandlerResult
        {
            if (task.taskId == "standard")
            {
                throw std::runtime_error("boom");
            }
            throw 42;
        });
    build({type("t", handler)});
    add("standard", "t");
    add("other", "t");
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return handler->order().size() == 2 && statusOf("other") == TaskStatus::Pending; }));
    m_executor->stop();
    const auto standard = store().getManagerTask("standard");
    EXPECT_EQ(standard->lastError, "handler threw: boom");
    EXPECT_EQ(standard->attempts, 1);
    const auto other = store().getManagerTask("other");
    EXPECT_EQ(other->lastError, "handler threw a non-standard exception");
    EXPECT_EQ(other->nextAttemptAt, 100 + 30);
}

TEST_F(ExecutorTest, ImmediatelyDueRetryRunsAgainWithoutAWakeUp)
{
    std::atomic<int> runs {0};
    auto handler = std::make_shared<ScriptedHandler>(
        [&](const ClaimedTask&) { return HandlerResult {++runs == 1 ? Outcome::Incomplete : Outcome::Ok, ""}; });
    build({type("t", handler)});
    add("t1", "t");
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return statusOf("t1") == TaskStatus::Completed; }));
    m_executor->stop();
    EXPECT_EQ(runs, 2);
}

TEST_F(ExecutorTest, OutcomeOfARowReclaimedMeanwhileIsNotWritten)
{
    // The row is taken away while the handler runs, as a sweep of a lost claim would.
    auto handler = std::make_shared<ScriptedHandler>(
        [&](const ClaimedTask& task)
        {
            const auto owner = store().getManagerTask(task.taskId)->owner.value_or("");
            storage::RequeueRequest reclaim;
            reclaim.taskId = task.taskId;
            reclaim.owner = owner;
            reclaim.nextAttemptAt = 500;
            EXPECT_EQ(store().requeue(reclaim), 0);
            return HandlerResult {};
        });
    build({type("t", handler)});
    add("t1", "t");
    m_executor->start();
    m_executor->notify("t");
    ASSERT_TRUE(waitFor([&] { return handler->order().size() == 1; }));
    m_executor->stop();
    EXPECT_EQ(statusOf("t1"), TaskStatus::Pending);
    const auto retired = m_metrics->countersFor("t")->retired[0];
    EXPECT_EQ(retired->get(), 0U) << "no retirement is counted";
}

TEST_F(ExecutorTest, FailingClaimsPauseAndLogOnce)
{
    m_claimPause = 10ms;
    auto handler = std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; });
    build({type("t", handler)});
    add("t1", "t");
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("CREATE TRIGGER no_claims BEFORE UPDATE ON MANAGER_TASKS WHEN NEW.STATUS = 'claimed' "
                  "BEGIN SELECT RAISE(ABORT, 'store refuses'); END;");
    }
    LogCapture log;
    m_executor->start();
    m_executor->notify("t");
    std::this_thread::sleep_for(200ms);
    m_executor->stop();
    int errors = 0;
    for (const auto& line : log.lines())
    {
        errors += line.rfind("3:Failed to claim a 't' task: store refuses", 0) == 0;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(handler->order().empty());
}

TEST_F(ExecutorTest, StopEndsTheClaimRetryPause)
{
    m_claimPause = std::chrono::hours(1);
    build({type("t", std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; }))});
    add("t1", "t");
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("CREATE TRIGGER no_claims BEFORE UPDATE ON MANAGER_TASKS BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }
    m_executor->start();
    m_executor->notify("t");
    std::this_thread::sleep_for(30ms);
    const auto before = std::chrono::steady_clock::now();
    m_executor->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}
