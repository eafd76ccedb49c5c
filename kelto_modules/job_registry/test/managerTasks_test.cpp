// Tests of the store's manager task writes: admission, collisions, claims, requeues and
// guarded writes.
#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using storage::CreateManagerTaskRequest;
using storage::RequeueRequest;

namespace
{
CreateManagerTaskRequest request(const std::string& id,
                                 std::optional<std::string> agent = std::nullopt,
                                 std::int64_t createTime = 100)
{
    CreateManagerTaskRequest r;
    r.taskId = id;
    r.taskType = "delete";
    r.payload = R"({"agent":1})";
    r.agentId = std::move(agent);
    r.createTime = createTime;
    return r;
}

RequeueRequest requeueOf(const std::string& id, const std::string& owner)
{
    RequeueRequest r;
    r.taskId = id;
    r.owner = owner;
    r.taskType = "delete";
    r.nextAttemptAt = 500;
    r.attempts = 1;
    return r;
}

class ManagerTaskStoreTest : public StoreTest
{
protected:
    ManagerTask row(const std::string& id)
    {
        auto task = store().getManagerTask(id);
        EXPECT_TRUE(task.has_value()) << id;
        return task.value_or(ManagerTask {});
    }
};
} // namespace

TEST_F(ManagerTaskStoreTest, CreationAdmission)
{
    struct Case
    {
        const char* name;
        std::vector<CreateManagerTaskRequest> before; // created first; the first of them is claimed when claimFirst
        bool claimFirst;
        CreateManagerTaskRequest attempt;
        CreateResult expected;
        std::string expectedId;
    };
    auto coalescing = request("new", "001");
    coalescing.coalesce = true;
    auto capped = request("new", "009");
    capped.maxPending = 2;
    auto cappedCoalescing = coalescing;
    cappedCoalescing.maxPending = 1;
    auto coalescingWithoutAgent = request("new");
    coalescingWithoutAgent.coalesce = true;

    const std::vector<Case> cases {
        {"coalesces into a pending row", {request("old", "001")}, false, coalescing, CreateResult::Coalesced, "old"},
        {"coalescing wins over the cap", {request("old", "001")}, false, cappedCoalescing, CreateResult::Coalesced,
         "old"},
        {"a claimed row does not coalesce", {request("old", "001")}, true, coalescing, CreateResult::Created, "new"},
        {"no agent, no probe", {request("old")}, false, coalescingWithoutAgent, CreateResult::Created, "new"},
        {"cap reached", {request("a", "1"), request("b", "2")}, false, capped, CreateResult::QueueFull, ""},
        {"claimed rows do not count", {request("a", "1"), request("b", "2")}, true, capped, CreateResult::Created,
         "new"},
        {"same id collides", {request("new", "x")}, true, request("new", "y"), CreateResult::Collided, "new"},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        auto opts = options();
        opts.path = (dir.path() / "tasks.db").string();
        storage::SqliteTaskStore caseStore(opts);
        for (const auto& before : c.before)
        {
            ASSERT_EQ(caseStore.createManagerTask(before).result, CreateResult::Created) << c.name;
        }
        if (c.claimFirst)
        {
            ASSERT_TRUE(caseStore.claim("delete", "1:2:w0", 1000).has_value()) << c.name;
        }
        const auto result = caseStore.createManagerTask(c.attempt);
        EXPECT_EQ(result.result, c.expected) << c.name;
        EXPECT_EQ(result.taskId, c.expectedId) << c.name;
        EXPECT_EQ(caseStore.listManagerTasks("delete", std::nullopt, "", 0).size(),
                  c.before.size() + (c.expected == CreateResult::Created ? 1 : 0))
            << c.name;
    }
}

TEST_F(ManagerTaskStoreTest, CollisionLeavesTheFirstRowUnchanged)
{
    store().createManagerTask(request("t", "001"));
    store().claim("delete", "o", 200);
    auto again = request("t", "002");
    again.payload = "{}";
    EXPECT_EQ(store().createManagerTask(again).result, CreateResult::Collided);
    const auto stored = row("t");
    EXPECT_EQ(stored.agentId, "001");
    EXPECT_EQ(stored.status, TaskStatus::Claimed);
    EXPECT_EQ(stored.payload, R"({"agent":1})");
}

TEST_F(ManagerTaskStoreTest, ClaimTakesTheOldestDueRow)
{
    auto later = request("later");
    later.nextAttemptAt = 300;
    store().createManagerTask(later);
    EXPECT_FALSE(store().claim("delete", "o", 299).has_value());
    EXPECT_FALSE(store().claim("other", "o", 1000).has_value());

    store().createManagerTask(request("first", "001", 200));
    store().createManagerTask(request("second", std::nullopt, 200));
    const auto claimed = store().claim("delete", "me", 300);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->taskId, "first") << "equal due times go in creation order";
    EXPECT_EQ(claimed->agentId, "001");
    EXPECT_EQ(claimed->payload, R"({"agent":1})");
    EXPECT_EQ(store().claim("delete", "me", 300)->taskId, "second");
    EXPECT_EQ(store().claim("delete", "me", 300)->taskId, "later");
    EXPECT_FALSE(store().claim("delete", "me", 300).has_value());

    const auto stored = row("first");
    EXPECT_EQ(stored.status, TaskStatus::Claimed);
    EXPECT_EQ(stored.owner, "me");
    EXPECT_EQ(stored.claimTime, 300);
    EXPECT_EQ(stored.nextAttemptAt, 200) << "seeded from CREATE_TIME";
}

TEST_F(ManagerTaskStoreTest, ClaimHandsOutTheCountersBeforeTheRun)
{
    store().createManagerTask(request("t", "001"));
    store().claim("delete", "o", 100);
    auto back = requeueOf("t", "o");
    back.attempts = 3;
    back.deferCount = 2;
    back.nextAttemptAt = 100;
    ASSERT_EQ(store().requeue(back), 0);
    const auto claimed = store().claim("delete", "o", 100);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->attempts, 3);
    EXPECT_EQ(claimed->deferCount, 2);
}

TEST_F(ManagerTaskStoreTest, RequeueReturnsToPendingOrSupersedes)
{
    store().createManagerTask(request("t", "001"));
    store().claim("delete", "o", 100);
    auto back = requeueOf("t", "o");
    back.lastError = "boom";
    back.deferCount = 4;
    EXPECT_EQ(store().requeue(back), 0);
    auto stored = row("t");
    EXPECT_EQ(stored.status, TaskStatus::Pending);
    EXPECT_EQ(stored.nextAttemptAt, 500);
    EXPECT_EQ(stored.lastError, "boom");
    EXPECT_FALSE(stored.owner.has_value());
    EXPECT_FALSE(stored.claimTime.has_value());
    EXPECT_FALSE(stored.endTime.has_value());

    // A newer pending row of the same agent and type displaces the claimed one when the type coalesces.
    store().claim("delete", "o", 500);
    auto newer = request("newer", "001");
    store().createManagerTask(newer);
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("UPDATE MANAGER_TASKS SET DEFER_COUNT = 5 WHERE TASK_ID = 'newer';");
    }
    auto competing = requeueOf("t", "o");
    competing.agentId = "001";
    competing.coalesce = true;
    competing.attempts = 7;
    competing.deferCount = 2;
    competing.nextAttemptAt = 900;
    EXPECT_EQ(store().requeue(competing), 1);
    stored = row("t");
    EXPECT_EQ(stored.status, TaskStatus::Superseded);
    EXPECT_EQ(stored.endTime, 900);
    EXPECT_FALSE(stored.owner.has_value());
    EXPECT_FALSE(stored.lastError.has_value());
    EXPECT_EQ(stored.attempts, 1) << "the superseded row keeps its own counters";
    const auto survivor = row("newer");
    EXPECT_EQ(survivor.attempts, 7);
    EXPECT_EQ(survivor.deferCount, 5) << "the larger of both rows";
    EXPECT_EQ(survivor.status, TaskStatus::Pending);
}

TEST_F(ManagerTaskStoreTest, RequeueWithoutCoalesceOrAgentNeverSupersedes)
{
    for (const bool coalesce : {false, true})
    {
        TempDir dir;
        auto opts = options();
        opts.path = (dir.path() / "tasks.db").string();
        storage::SqliteTaskStore caseStore(opts);
        caseStore.createManagerTask(request("t", "001"));
        ASSERT_TRUE(caseStore.claim("delete", "o", 100).has_value());
        caseStore.createManagerTask(request("newer", "001"));
        auto back = requeueOf("t", "o");
        back.coalesce = coalesce;
        back.agentId = coalesce ? std::nullopt : std::optional<std::string>("001");
        EXPECT_EQ(caseStore.requeue(back), 0);
        EXPECT_EQ(caseStore.getManagerTask("t")->status, TaskStatus::Pending);
        EXPECT_FALSE(caseStore.getManagerTask("t")->lastError.has_value());
    }
}

// The claim a worker or sweeper acts for must still hold, or the write is refused and changes nothing.
TEST_F(ManagerTaskStoreTest, GuardedWritesNeedTheClaim)
{
    store().createManagerTask(request("t", "001"));
    store().claim("delete", "worker-a", 100);
    // The sweeper reclaims it; another worker claims it again.
    ASSERT_EQ(store().requeue(requeueOf("t", "worker-a")), 0);
    auto back = requeueOf("t", "worker-a");
    store().claim("delete", "worker-b", 500);

    EXPECT_FALSE(store().setResult("t", "worker-a", TaskStatus::Completed, 1, 0, std::nullopt, 600));
    auto stored = row("t");
    EXPECT_EQ(stored.status, TaskStatus::Claimed);
    EXPECT_EQ(stored.owner, "worker-b");
    EXPECT_EQ(store().requeue(back), -1);
    EXPECT_EQ(row("t").owner, "worker-b");

    EXPECT_TRUE(store().setResult("t", "worker-b", TaskStatus::Completed, 2, 0, std::nullopt, 600));
    stored = row("t");
    EXPECT_EQ(stored.status, TaskStatus::Completed);
    EXPECT_EQ(stored.endTime, 600);
    EXPECT_FALSE(stored.owner.has_value());
    EXPECT_FALSE(stored.claimTime.has_value());

    // Neither a requeue nor a supersede touches a finished row or the competitor's counters.
    store().createManagerTask(request("competitor", "001"));
    auto late = requeueOf("t", "worker-b");
    late.agentId = "001";
    late.coalesce = true;
    late.attempts = 50;
    EXPECT_EQ(store().requeue(late), -1);
    late.coalesce = false;
    EXPECT_EQ(store().requeue(late), -1);
    EXPECT_EQ(row("t").status, TaskStatus::Completed);
    EXPECT_EQ(row("competitor").attempts, 0);
    EXPECT_FALSE(store().setResult("missing", "", TaskStatus::Failed, 0, 0, std::nullopt, 1));
}

TEST_F(ManagerTaskStoreTest, MalformedOwnerRowCanBeReclaimedByWhatWasRead)
{
    store().createManagerTask(request("t"));
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("UPDATE MANAGER_TASKS SET STATUS = 'claimed', OWNER = NULL;");
    }
    const auto claimed = store().claimedRows("", "", 0);
    ASSERT_EQ(claimed.size(), 1U);
    EXPECT_EQ(claimed[0].owner, "");
    EXPECT_EQ(claimed[0].claimTime, 0);
    EXPECT_EQ(store().requeue(requeueOf("t", claimed[0].owner)), 0);
    EXPECT_EQ(row("t").status, TaskStatus::Pending);
}

TEST_F(ManagerTaskStoreTest, SetResultAcceptsOnlyFinalStatuses)
{
    store().createManagerTask(request("t"));
    store().claim("delete", "o", 100);
    for (const auto status : {TaskStatus::Pending, TaskStatus::Claimed, TaskStatus::Superseded})
    {
        try
        {
            store().setResult("t", "o", status, 1, 1, "x", 5);
            FAIL() << "accepted " << toString(status);
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "setResult accepts completed, failed or dead_letter only");
        }
    }
    EXPECT_EQ(row("t").status, TaskStatus::Claimed);
    EXPECT_TRUE(store().setResult("t", "o", TaskStatus::DeadLetter, 9, 2, "out of attempts", 700));
    const auto stored = row("t");
    EXPECT_EQ(stored.status, TaskStatus::DeadLetter);
    EXPECT_EQ(stored.attempts, 9);
    EXPECT_EQ(stored.deferCount, 2);
    EXPECT_EQ(stored.lastError, "out of attempts");
}

TEST_F(ManagerTaskStoreTest, FailPendingByTypeLeavesClaimedRows)
{
    EXPECT_EQ(store().failPendingByType("delete", "unknown task type", 50), 0);
    store().createManagerTask(request("a"));
    store().createManagerTask(request("b"));
    store().createManagerTask(request("c"));
    store().claim("delete", "o", 100);
    EXPECT_EQ(store().failPendingByType("delete", "unknown task type", 50), 2);
    EXPECT_EQ(row("a").status, TaskStatus::Claimed);
    const auto failed = row("b");
    EXPECT_EQ(failed.status, TaskStatus::Failed);
    EXPECT_EQ(failed.lastError, "unknown task type");
    EXPECT_EQ(failed.endTime, 50);
}

TEST_F(ManagerTaskStoreTest, ClaimedRowsPageThroughEveryClaim)
{
    for (int index = 0; index < 1100; ++index)
    {
        auto r = request("t" + std::to_string(10000 + index), "a" + std::to_string(index));
        store().createManagerTask(r);
    }
    for (int index = 0; index < 1100; ++index)
    {
        store().claim("delete", index % 2 == 0 ? "even" : "odd", 100 + index);
    }
    EXPECT_EQ(store().claimedRows("", "", 0).size(), 100U);
    EXPECT_EQ(store().claimedRows("", "", 5000).size(), 1000U);
    EXPECT_EQ(store().claimedRows("even", "", 5000).size(), 550U);

    std::set<std::string> seen;
    std::string cursor;
    for (auto page = store().claimedRows("", cursor, 70); !page.empty(); page = store().claimedRows("", cursor, 70))
    {
        for (const auto& claimedRow : page)
        {
            EXPECT_TRUE(seen.insert(claimedRow.taskId).second) << claimedRow.taskId;
        }
        cursor = page.back().taskId;
    }
    EXPECT_EQ(seen.size(), 1100U);
    const auto first = store().claimedRows("odd", "", 1).at(0);
    EXPECT_EQ(first.taskId, "t10001");
    EXPECT_EQ(first.agentId, "a1");
    EXPECT_EQ(first.claimTime, 101);
    EXPECT_EQ(first.taskType, "delete");
}
