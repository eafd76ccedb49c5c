// Tests of the store's schedules and retention rules: upserts, due rows, age, history,
// the row ceiling.
#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using storage::CreateManagerTaskRequest;
using storage::RetentionRules;

namespace
{
// Drives a store's schedule and retention calls and compares what they return with the rows left
// in the file. The fixture takes each row through create, claim and then a result or a requeue, so
// its status comes from the store's own steps, and it reads the table back over a second
// connection, which needs the store's writes flushed first. Every test has its own store file, so
// expected counts cover just the rows that test adds.
class RetentionTest : public StoreTest
{
protected:
    // A row in the given status with the given END_TIME, through the store's own transitions.
    void row(const std::string& id,
             TaskStatus status,
             std::int64_t endTime,
             std::optional<std::string> schedule = std::nullopt,
             std::int64_t slot = 0)
    {
        CreateManagerTaskRequest r;
        r.taskId = id;
        // Type and agent derive from the id, so rows do not compete with each other: id "edge"
        // gets type "t-edge", and the claim by that type finds this row alone.
        r.taskType = "t-" + id;
        r.payload = "{}";
        r.agentId = "a-" + id;
        r.scheduleId = std::move(schedule);
        r.scheduledRunAt = slot;
        r.createTime = 1;
        // A failed ASSERT leaves only this helper and the test body goes on, so a wrong count
        // later may be the echo of a failure here.
        ASSERT_EQ(store().createManagerTask(r).result, CreateResult::Created);
        // Pending and claimed rows have not ended, so endTime is ignored for both.
        if (status == TaskStatus::Pending)
        {
            return;
        }
        ASSERT_TRUE(store().claim(r.taskType, "o", 1).has_value());
        if (status == TaskStatus::Superseded)
        {
            // The competitor copies type and agent. While it is pending, requeuing the claimed row
            // does not return it to the queue but ends it as superseded at endTime.
            auto competitor = r;
            competitor.taskId = id + "-competitor";
            store().createManagerTask(competitor);
            ASSERT_EQ(store().requeue({id, "o", r.taskType, r.agentId, std::nullopt, endTime, 0, 0, true}), 1);
            // The second connection cannot write while the store holds a write transaction open.
            // The competitor has to go because it is an active row with the same schedule, which
            // would upset both row counts and scheduleHasActiveRun.
            store().flushWrites();
            Peer peer(dbPath());
            peer.exec("DELETE FROM MANAGER_TASKS WHERE TASK_ID = '" + competitor.taskId + "';");
        }
        else if (status != TaskStatus::Claimed)
        {
            ASSERT_TRUE(store().setResult(id, "o", status, 1, 0, std::nullopt, endTime));
        }
    }

    std::set<std::string> remaining()
    {
        std::set<std::string> ids;
        // Deletions still in an open transaction would be invisible to the second connection.
        store().flushWrites();
        Peer peer(dbPath());
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(peer.db(), "SELECT TASK_ID FROM MANAGER_TASKS;", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
        {
            ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        return ids;
    }
};
} // namespace

TEST_F(StoreTest, UpsertScheduleReturnsThePreviousRow)
{
    EXPECT_FALSE(store().upsertSchedule("s", 100, false).has_value());
    // Each upsert returns the row as it stood before the call: nothing at first, then 100 and
    // disabled, then 0 and enabled.
    const auto previous = store().upsertSchedule("s", 0, true);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->scheduleId, "s");
    EXPECT_EQ(previous->nextRunAt, 100);
    EXPECT_FALSE(previous->enabled) << "the caller sees the switch turn on";
    const auto again = store().upsertSchedule("s", 5, true);
    EXPECT_EQ(again->nextRunAt, 0);
    EXPECT_TRUE(again->enabled);
}

TEST_F(StoreTest, DueSchedulesAndEarliestRunIgnoreDisabledRows)
{
    EXPECT_FALSE(store().minScheduleNextRun().has_value());
    store().upsertSchedule("off", 1, false);
    EXPECT_FALSE(store().minScheduleNextRun().has_value()) << "every schedule disabled";
    store().upsertSchedule("late", 300, true);
    store().upsertSchedule("early", 100, true);
    store().upsertSchedule("tie", 100, true);
    // Moves the run from 300 to exactly the time queried below, which shows that the limit is
    // inclusive.
    store().setScheduleNextRun("late", 200);
    // An id without a row must not create one: an enabled row at 1 would make four schedules due
    // and lower the minimum to 1.
    store().setScheduleNextRun("unknown", 1);

    const auto due = store().dueSchedules(200);
    ASSERT_EQ(due.size(), 3U);
    EXPECT_EQ(due[0].scheduleId, "early");
    EXPECT_EQ(due[1].scheduleId, "tie");
    EXPECT_EQ(due[2].scheduleId, "late");
    EXPECT_TRUE(due[2].enabled);
    EXPECT_EQ(store().dueSchedules(99).size(), 0U);
    EXPECT_EQ(store().minScheduleNextRun(), 100);
}

TEST_F(RetentionTest, ActiveRunOnlyWhilePendingOrClaimed)
{
    row("p", TaskStatus::Pending, 0, "sched-p");
    row("c", TaskStatus::Claimed, 0, "sched-c");
    EXPECT_TRUE(store().scheduleHasActiveRun("sched-p"));
    EXPECT_TRUE(store().scheduleHasActiveRun("sched-c"));
    for (const auto status : {TaskStatus::Completed, TaskStatus::Failed, TaskStatus::DeadLetter, TaskStatus::Superseded})
    {
        const auto id = std::string(toString(status));
        // The status name keeps id, type and schedule distinct in each pass, so a row from an
        // earlier pass cannot affect the answer.
        row(id, status, 10, "sched-" + id);
        EXPECT_FALSE(store().scheduleHasActiveRun("sched-" + id)) << id;
    }
    EXPECT_FALSE(store().scheduleHasActiveRun("none"));
}

TEST_F(RetentionTest, AgeRulesMeasureFromEndTime)
{
    row("edge", TaskStatus::Completed, 1000);
    row("older", TaskStatus::Completed, 999);
    row("failed", TaskStatus::Failed, 10);
    row("superseded", TaskStatus::Superseded, 10);
    row("dead-old", TaskStatus::DeadLetter, 10);
    row("dead-new", TaskStatus::DeadLetter, 600);
    row("pending", TaskStatus::Pending, 0);
    row("claimed", TaskStatus::Claimed, 0);

    // Dead letters use the second cutoff, the other ended rows the first, and both are strict. 999
    // goes and 1000 stays; the dead letter at 10 goes, while the one at 600 stays although it is
    // below 1000.
    const auto counts = store().applyRetention(RetentionRules {1000, 500, 0, 0});
    EXPECT_EQ(counts.deletedByAge, 4);
    EXPECT_EQ(counts.rowsLeft, 4);
    EXPECT_EQ(remaining(), (std::set<std::string> {"edge", "dead-new", "pending", "claimed"}));
}

TEST_F(RetentionTest, HistoryKeepsTheLatestSlotsPerSchedule)
{
    for (int slot = 1; slot <= 5; ++slot)
    {
        row("run" + std::to_string(slot), TaskStatus::Completed, slot, "nightly", slot * 100);
    }
    row("dead", TaskStatus::DeadLetter, 1, "nightly", 50);
    row("other", TaskStatus::Completed, 1, "hourly", 1);

    // Slots 400 and 500 are the two kept for "nightly", so 100, 200 and 300 go. The dead letter
    // survives with the oldest slot, 50, and "hourly" has its own allowance.
    const auto counts = store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 2, 0});
    EXPECT_EQ(counts.deletedByHistory, 3);
    EXPECT_EQ(remaining(), (std::set<std::string> {"run4", "run5", "dead", "other"}));
}

TEST_F(RetentionTest, CeilingSacrificesCompletedFirstAndNeverActiveWork)
{
    row("completed", TaskStatus::Completed, 5);
    row("failed", TaskStatus::Failed, 1);
    for (int index = 0; index < 10; ++index)
    {
        row("p" + std::to_string(index), TaskStatus::Pending, 0);
    }
    // Twelve rows against a ceiling of 10 leave two to remove, and the two ended rows are the only
    // candidates.
    auto counts = store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 0, 10});
    EXPECT_EQ(counts.deletedByCap, 2);
    EXPECT_EQ(counts.rowsLeft, 10);

    for (int index = 10; index < 12; ++index)
    {
        row("p" + std::to_string(index), TaskStatus::Pending, 0);
    }
    // Now all twelve rows are pending, so the ceiling is exceeded rather than active work deleted.
    counts = store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 0, 10});
    EXPECT_EQ(counts.deletedByCap, 0);
    EXPECT_EQ(counts.rowsLeft, 12);
}

TEST_F(RetentionTest, CeilingOrderAcrossStatuses)
{
    row("dead", TaskStatus::DeadLetter, 1);
    row("failed", TaskStatus::Failed, 1);
    row("superseded", TaskStatus::Superseded, 9);
    row("completed-late", TaskStatus::Completed, 9);
    row("completed-early", TaskStatus::Completed, 2);
    // One of five rows must go: among completed rows the earliest end time goes first, 2 before 9.
    store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 0, 4});
    EXPECT_EQ(remaining(), (std::set<std::string> {"dead", "failed", "superseded", "completed-late"}));
    // Status outranks age: the completed row that ended at 9 goes before the failed one that ended
    // at 1.
    store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 0, 3});
    EXPECT_EQ(remaining(), (std::set<std::string> {"dead", "failed", "superseded"}));
    // Two more must go, and the dead letter outlasts both the failed and the superseded row.
    store().applyRetention(RetentionRules {std::nullopt, std::nullopt, 0, 1});
    EXPECT_EQ(remaining(), (std::set<std::string> {"dead"}));
}

TEST_F(RetentionTest, AbsentRulesDeleteNothing)
{
    row("completed", TaskStatus::Completed, 1, "s", 1);
    row("pending", TaskStatus::Pending, 0);
    const auto counts = store().applyRetention(RetentionRules {});
    EXPECT_EQ(counts.deletedByAge + counts.deletedByHistory + counts.deletedByCap, 0);
    EXPECT_EQ(counts.rowsLeft, 2);
}
