// Tests of the store's manager task reads: full rows, by agent, listings, summaries.
#include <algorithm>

#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using storage::CreateManagerTaskRequest;

namespace
{
class ManagerQueryTest : public StoreTest
{
protected:
    void create(const std::string& id,
                const std::string& type,
                std::optional<std::string> agent,
                std::int64_t createTime,
                std::optional<std::int64_t> nextAttemptAt = std::nullopt)
    {
        CreateManagerTaskRequest r;
        r.taskId = id;
        r.taskType = type;
        r.payload = "{}";
        r.agentId = std::move(agent);
        r.createTime = createTime;
        r.nextAttemptAt = nextAttemptAt;
        ASSERT_EQ(store().createManagerTask(r).result, CreateResult::Created) << id;
    }
};
} // namespace

TEST_F(ManagerQueryTest, FullRowWithAbsentOptionals)
{
    EXPECT_FALSE(store().getManagerTask("missing").has_value());
    CreateManagerTaskRequest r;
    r.taskId = "run";
    r.taskType = "vacuum";
    r.payload = R"({"x":1})";
    r.scheduleId = "daily";
    r.scheduledRunAt = 86400;
    r.createTime = 90000;
    r.nextAttemptAt = 90005;
    store().createManagerTask(r);

    const auto task = store().getManagerTask("run");
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->taskType, "vacuum");
    EXPECT_EQ(task->payload, R"({"x":1})");
    EXPECT_FALSE(task->agentId.has_value());
    EXPECT_EQ(task->createTime, 90000);
    EXPECT_EQ(task->status, TaskStatus::Pending);
    EXPECT_FALSE(task->owner.has_value());
    EXPECT_FALSE(task->claimTime.has_value());
    EXPECT_EQ(task->attempts, 0);
    EXPECT_FALSE(task->lastError.has_value());
    EXPECT_EQ(task->nextAttemptAt, 90005);
    EXPECT_EQ(task->scheduleId, "daily");
    EXPECT_EQ(task->scheduledRunAt, 86400);
    EXPECT_FALSE(task->endTime.has_value());
}

TEST_F(ManagerQueryTest, NewestRowOfAgentAndTypeInAnyStatus)
{
    create("old", "delete", "001", 100);
    create("new", "delete", "001", 200);
    create("other-type", "scan", "001", 300);
    store().claim("delete", "o", 1000);
    store().claim("delete", "o", 1000);
    store().setResult("new", "o", TaskStatus::Completed, 1, 0, std::nullopt, 1000);
    auto back = storage::RequeueRequest {"old", "o", "delete", "001", std::nullopt, 2000, 1, 0, false};
    store().requeue(back);

    const auto newest = store().getManagerTaskByAgent("001", "delete");
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->taskId, "new");
    EXPECT_EQ(newest->status, TaskStatus::Completed);
    EXPECT_FALSE(store().getManagerTaskByAgent("002", "delete").has_value());
}

TEST_F(ManagerQueryTest, ListingPagesByTaskId)
{
    for (int index = 0; index < 1200; ++index)
    {
        create("t" + std::to_string(10000 + index), "delete", std::nullopt, index);
    }
    create("s", "scan", std::nullopt, 1);
    EXPECT_EQ(store().listManagerTasks("delete", std::nullopt, "", 0).size(), 100U);
    EXPECT_EQ(store().listManagerTasks("delete", std::nullopt, "", 5000).size(), 1000U);

    const auto first = store().listManagerTasks("delete", std::nullopt, "", 3);
    ASSERT_EQ(first.size(), 3U);
    const auto next = store().listManagerTasks("delete", std::nullopt, first.back().taskId, 3);
    ASSERT_EQ(next.size(), 3U);
    EXPECT_EQ(next.front().taskId, "t10003");
    EXPECT_EQ(next.front().createTime, 3);

    store().claim("delete", "o", 100000);
    const auto claimed = store().listManagerTasks("delete", TaskStatus::Claimed, "", 10);
    ASSERT_EQ(claimed.size(), 1U);
    EXPECT_EQ(claimed[0].taskId, "t10000");
    EXPECT_EQ(claimed[0].status, TaskStatus::Claimed);
    EXPECT_EQ(store().countManagerTasks("delete", TaskStatus::Pending), 1199);
    EXPECT_EQ(store().countManagerTasks("delete", TaskStatus::DeadLetter), 0);
    EXPECT_EQ(store().countManagerTasks("missing", TaskStatus::Pending), 0);
}

TEST_F(ManagerQueryTest, PendingSummaries)
{
    EXPECT_TRUE(store().pendingTypes().empty());
    EXPECT_FALSE(store().minPendingNextAttemptAt().has_value());
    EXPECT_TRUE(store().distinctPendingTaskTypes().empty());

    create("claimed", "alpha", std::nullopt, 1, 1);
    store().claim("alpha", "o", 10);
    EXPECT_FALSE(store().minPendingNextAttemptAt().has_value()) << "only pending rows count";

    create("b1", "beta", std::nullopt, 1, 50);
    create("b2", "beta", std::nullopt, 1, 40);
    create("a1", "alpha", std::nullopt, 1, 70);
    const auto types = store().pendingTypes();
    ASSERT_EQ(types.size(), 2U);
    EXPECT_EQ(types[0].taskType, "alpha");
    EXPECT_EQ(types[0].nextAttemptAt, 70);
    EXPECT_EQ(types[1].taskType, "beta");
    EXPECT_EQ(types[1].nextAttemptAt, 40);
    EXPECT_EQ(store().minPendingNextAttemptAt(), 40);
    auto distinct = store().distinctPendingTaskTypes();
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(distinct, (std::vector<std::string> {"alpha", "beta"}));
}

TEST_F(ManagerQueryTest, UnknownStatusTextReadsAsPending)
{
    create("t", "delete", std::nullopt, 1);
    store().flushWrites();
    {
        // Only a database written by something else could hold it.
        Peer peer(dbPath());
        peer.exec("PRAGMA ignore_check_constraints=ON;");
        peer.exec("UPDATE MANAGER_TASKS SET STATUS = 'Pending';");
    }
    EXPECT_EQ(store().getManagerTask("t")->status, TaskStatus::Pending);
    EXPECT_EQ(store().listManagerTasks("delete", std::nullopt, "", 1).at(0).status, TaskStatus::Pending);
}
