// Tests of the store's agent tasks and of PendingCache: idempotent creation, polls, expiry,
// deletion, and marks racing creations.
#include <algorithm>

#include <gtest/gtest.h>

#include <job_registry/pendingCache.hpp>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;

namespace
{
AgentTask task(const std::string& id, const std::string& agent, std::int64_t createTime, std::string payload = "{}")
{
    return AgentTask {id, agent, "upgrade", std::move(payload), createTime};
}

std::vector<std::string> ids(const std::vector<AgentTask>& tasks)
{
    std::vector<std::string> out;
    for (const auto& t : tasks)
    {
        out.push_back(t.taskId);
    }
    return out;
}

class AgentTaskStoreTest : public StoreTest
{
protected:
    std::string statusOf(const std::string& id)
    {
        store().flushWrites();
        Peer peer(dbPath());
        return peer.scalar("SELECT STATUS || '/' || IFNULL(DELIVERY_TIME, 'NULL') FROM TASKS WHERE TASK_ID = '" + id
                           + "';");
    }

    std::string count(const std::string& where = "1")
    {
        store().flushWrites();
        Peer peer(dbPath());
        return peer.scalar("SELECT COUNT(*) FROM TASKS WHERE " + where + ";");
    }
};
} // namespace

TEST_F(AgentTaskStoreTest, RepeatedCreationIsIdempotent)
{
    EXPECT_TRUE(store().createAgentTask(task("t1", "001", 10, R"({"first":true})")));
    EXPECT_TRUE(store().createAgentTask(task("t1", "001", 10, R"({"first":true})"))) << "the same task again";
    EXPECT_FALSE(store().createAgentTask(task("t1", "001", 10, R"({"second":true})"))) << "another task under its id";
    const auto taken = store().takePendingAgentTasks("001", 10);
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken[0].payload, R"({"first":true})");

    // A batch with stored ids in the middle stores the others and tells which it did not.
    const auto results = store().createAgentTasks(
        {task("t2", "001", 11), task("t1", "001", 10, R"({"first":true})"), task("t1", "001", 12), task("t3", "001", 13)});
    EXPECT_EQ(results, (std::vector<bool> {true, true, false, true}));
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(statusOf("t1"), "delivered/" + std::to_string(m_wallNow));
}

TEST_F(AgentTaskStoreTest, EmptyBatchCommitsWindowedWrites)
{
    store().createAgentTask(task("t1", "001", 10));
    store().takePendingAgentTasks("001", 10);
    EXPECT_TRUE(store().createAgentTasks({}).empty());
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT STATUS FROM TASKS;"), "delivered");
}

TEST_F(AgentTaskStoreTest, PollsHandOutOldestFirstAndEachTaskOnce)
{
    std::vector<AgentTask> tasks;
    for (int index = 0; index < 120; ++index)
    {
        tasks.push_back(task("t" + std::to_string(index), "001", 1000 - index));
    }
    tasks.push_back(task("other", "002", 1));
    store().createAgentTasks(tasks);

    const auto two = store().takePendingAgentTasks("001", 2);
    EXPECT_EQ(ids(two), (std::vector<std::string> {"t119", "t118"}));
    EXPECT_EQ(two[0].agentId, "001");
    EXPECT_EQ(two[0].createTime, 881);

    const auto defaulted = store().takePendingAgentTasks("001", 0);
    EXPECT_EQ(defaulted.size(), 100U);
    const auto rest = store().takePendingAgentTasks("001", -1);
    EXPECT_EQ(rest.size(), 18U);
    EXPECT_TRUE(store().takePendingAgentTasks("001", 10).empty());
    EXPECT_EQ(count("STATUS = 'pending'"), "1");
}

TEST_F(AgentTaskStoreTest, ExpiryTouchesOnlyPendingRowsOlderThanTheCutoff)
{
    store().createAgentTasks({task("old1", "a", 5), task("old2", "a", 6), task("edge", "a", 10), task("new", "a", 20),
                              task("gone", "b", 1)});
    store().takePendingAgentTasks("b", 10);

    EXPECT_EQ(store().expireAgentTasks(10, 0), 1) << "a batch below 1 means 1";
    EXPECT_EQ(store().expireAgentTasks(10, 500), 1);
    EXPECT_EQ(store().expireAgentTasks(10, 500), 0);
    EXPECT_EQ(statusOf("edge"), "pending/NULL") << "CREATE_TIME equal to the cut-off is not expired";
    EXPECT_EQ(statusOf("gone").substr(0, 9), "delivered");
    EXPECT_EQ(count("STATUS = 'expired'"), "2");
}

TEST_F(AgentTaskStoreTest, DeletionBoundsBothRulesTogether)
{
    // Expired by CREATE_TIME; delivered by DELIVERY_TIME even with an old CREATE_TIME; pending never.
    store().createAgentTasks({task("e1", "a", 1), task("e2", "a", 2)});
    store().expireAgentTasks(5, 10);
    store().createAgentTasks({task("p", "c", 1), task("p2", "a", 1), task("d-old", "b", 1), task("d-new", "d", 1)});
    m_wallNow = 100;
    store().takePendingAgentTasks("b", 10);
    m_wallNow = 300;
    store().takePendingAgentTasks("d", 10);

    EXPECT_EQ(store().deleteOldAgentTasks(200, 2), 2);
    EXPECT_EQ(store().deleteOldAgentTasks(200, 0), 1);
    EXPECT_EQ(store().deleteOldAgentTasks(200, 10), 0);
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(count("TASK_ID IN ('p', 'p2', 'd-new')"), "3");
}

// Every order in which a poll (ticket, store read, mark) and a creation (store write, invalidation) for one agent
// can interleave: afterwards the task is either in the poll's answer or reachable by the next poll.
TEST(PendingCacheInterleaving, NoMarkHidesAStoredTask)
{
    enum Step
    {
        Ticket,
        Read,
        Mark,
        Store,
        Invalidate
    };
    std::vector<Step> steps {Ticket, Read, Mark, Store, Invalidate};
    std::sort(steps.begin(), steps.end());
    int orders = 0;
    do
    {
        const auto position = [&](Step step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
        if (!(position(Ticket) < position(Read) && position(Read) < position(Mark)
              && position(Store) < position(Invalidate)))
        {
            continue;
        }
        ++orders;
        TempDir dir;
        storage::SqliteTaskStore::Options options;
        options.path = (dir.path() / "tasks.db").string();
        storage::SqliteTaskStore store(options);
        cache::PendingCache pending;

        cache::PendingCache::Ticket ticket {};
        std::vector<AgentTask> polled;
        for (const auto step : steps)
        {
            switch (step)
            {
                case Ticket: ticket = pending.ticket(); break;
                case Read: polled = store.takePendingAgentTasks("001", 10); break;
                case Mark:
                    if (polled.empty())
                    {
                        pending.markEmpty("001", ticket);
                    }
                    break;
                case Store: store.createAgentTask(task("t1", "001", 1)); break;
                case Invalidate: pending.invalidate("001"); break;
            }
        }
        if (polled.empty())
        {
            ASSERT_FALSE(pending.knownEmpty("001")) << "order #" << orders;
            EXPECT_EQ(store.takePendingAgentTasks("001", 10).size(), 1U) << "order #" << orders;
        }
    } while (std::next_permutation(steps.begin(), steps.end()));
    EXPECT_EQ(orders, 10);
}

TEST(PendingCache, MarksAndInvalidations)
{
    cache::PendingCache pending;
    pending.markEmpty("a", pending.ticket());
    pending.markEmpty("a", pending.ticket());
    pending.markEmpty("b", pending.ticket());
    EXPECT_TRUE(pending.knownEmpty("a"));
    EXPECT_EQ(pending.size(), 2U);

    const auto stale = pending.ticket();
    pending.invalidate("a");
    pending.invalidate("never-marked");
    EXPECT_FALSE(pending.knownEmpty("a"));
    pending.markEmpty("a", stale);
    EXPECT_FALSE(pending.knownEmpty("a")) << "a read from before the creation must not mark";
    pending.markEmpty("b", stale);
    EXPECT_TRUE(pending.knownEmpty("b")) << "another agent's invalidation does not matter";
    pending.markEmpty("a", pending.ticket());
    EXPECT_TRUE(pending.knownEmpty("a"));

    pending.clear();
    EXPECT_EQ(pending.size(), 0U);
}

TEST(PendingCache, ForgottenInvalidationsRefuseOlderTickets)
{
    cache::PendingCache pending;
    const auto stale = pending.ticket();
    pending.invalidate("a");
    for (std::size_t index = 0; index <= cache::PendingCache::MAX_REMEMBERED_INVALIDATIONS; ++index)
    {
        pending.invalidate("agent" + std::to_string(index));
    }
    pending.markEmpty("a", stale);
    EXPECT_FALSE(pending.knownEmpty("a"));
    pending.markEmpty("a", pending.ticket());
    EXPECT_TRUE(pending.knownEmpty("a"));
}
