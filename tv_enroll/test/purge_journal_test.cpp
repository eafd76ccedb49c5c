// Tests of the purge journal: reservations, backlog limits, loads, clocks set back,
// reconciles with the job registry, an unreachable registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <shared/debug_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/writer/purge_journal.h>

#include "key_table_home.h"

namespace
{
// Drives the purge journal through its public functions and checks the results in three places:
// the records handed back, the file on disk and the log. An id is first reserved in memory, then
// appended as a numbered record, and later dropped or reconciled away. Snapshots and appended
// records are heap arrays that the caller frees. The journal and the configuration are
// process-wide, so the fixture resets both around a test.
constexpr const char* kPath = "queue/enrolld/pending-purges";

class PurgeJournalTest : public KeyTableHomeTest
{
protected:
    void SetUp() override
    {
        KeyTableHomeTest::SetUp();
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 1;
        enrolld_cfg.purge_delay = 120;
        log_increase_debug();
        log_increase_debug();
    }

    void TearDown() override
    {
        // Records left behind would add to the counts that a later test asserts.
        purge_journal_discard();
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }
};
} // namespace

TEST_F(PurgeJournalTest, ReservedThenJournaled)
{
    purge_reserve_id("004");
    // Reserving an id twice is harmless, and reservations use up no sequence numbers: the first
    // append below still gets 1.
    purge_reserve_id("004");
    EXPECT_TRUE(purge_is_pending_locally("004"));
    EXPECT_FALSE(purge_is_pending_locally("005"));
    EXPECT_FALSE(purge_is_pending_locally(nullptr));
    const char* ids[] = {"004", "005"};
    purge_record_t* records = purge_journal_append(ids, 2);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records[0].seq, 1);
    EXPECT_EQ(records[1].seq, 2);
    free(records);
    const std::string text = readFile(m_dir / kPath);
    // The match spans the line break, so it also pins the header directly above the first record;
    // the timestamp after the id is left open.
    EXPECT_NE(text.find("last_seq 2\npurge 004 "), std::string::npos) << text;
    EXPECT_NE(text.find("purge 005 "), std::string::npos);
    EXPECT_EQ(std::filesystem::status(m_dir / kPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    size_t count = 0;
    records = purge_journal_snapshot(&count);
    ASSERT_EQ(count, 2u);
    // Drops only the first record of the snapshot, 004, so 005 must stay pending.
    purge_journal_drop(records, 1);
    free(records);
    EXPECT_EQ(readFile(m_dir / kPath).find("purge 004"), std::string::npos);
    EXPECT_TRUE(purge_is_pending_locally("005"));
}

TEST_F(PurgeJournalTest, BacklogLimits)
{
    EXPECT_FALSE(purge_backlog_full());
    enrolld_cfg.manager_task_max_pending_deletes = 20000;
    // Reaching the limit is enough to refuse: 20000 waiting against a limit of 20000 is full.
    purge_pending_rows_update(20000);
    EXPECT_TRUE(purge_backlog_full());
    EXPECT_TRUE(logged("20000 agent deletions are still waiting to be applied to the indexer, the limit being 20000"));
    // A negative count must not reopen the backlog.
    purge_pending_rows_update(-1);
    EXPECT_TRUE(purge_backlog_full());
    // Zero switches the configured limit off, even after 20000 rows were reported.
    enrolld_cfg.manager_task_max_pending_deletes = 0;
    EXPECT_FALSE(purge_backlog_full());

    // Reserves 65535 distinct ids, 100000 to 165534, one short of the fixed limit; id 1 then makes
    // 65536. This limit holds although the configured one is off.
    for (int i = 0; i < 65535; ++i)
    {
        purge_reserve_id(std::to_string(100000 + i).c_str());
    }
    EXPECT_FALSE(purge_backlog_full());
    purge_reserve_id("1");
    EXPECT_TRUE(purge_backlog_full());
    EXPECT_TRUE(logged("Refusing the deletion: 65536 are already in progress, the limit being 65536."));
}

TEST_F(PurgeJournalTest, LoadReadsEntriesAndRaisesTheIdCounter)
{
    loadKeys("007 web any " + key('7') + "\n");
    // Only 003 survives: the second entry has a nine-digit id and the third lacks its sequence
    // number.
    writeFile(m_dir / kPath, "last_update 1700000000\nlast_id 12\nlast_seq 9\npurge 003 1700000000 4\n"
                             "purge 123456789 1700000000 5\npurge 004 1700000000\nmystery 1\n");
    purge_file_load();
    EXPECT_EQ(enrolld_keys.highest_id, 12);
    EXPECT_TRUE(logged("Raising the agent id counter from 7 to 12"));
    EXPECT_TRUE(logged("Ignoring unknown entry 'mystery'"));
    size_t count = 0;
    purge_record_t* records = purge_journal_snapshot(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(records[0].id, "003");
    EXPECT_EQ(records[0].time, 1700000000);
    free(records);
    // The next sequence follows the highest one read.
    const char* ids[] = {"008"};
    records = purge_journal_append(ids, 1);
    // The header's 9 outranks the 4 of the kept entry, so the next number is 10.
    EXPECT_EQ(records[0].seq, 10);
    free(records);
}

TEST_F(PurgeJournalTest, ClockGoneBackRestampsEntries)
{
    // The last update lies far in the future, which shows that the clock went back, though the
    // entry's own time is past.
    writeFile(m_dir / kPath, "last_update 99999999999\npurge 003 1700000000 4\n");
    const time_t before = time(nullptr);
    purge_file_load();
    size_t count = 0;
    purge_record_t* records = purge_journal_snapshot(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_GE(records[0].time, before);
    free(records);
    EXPECT_TRUE(logged("the 1 recovered deletion(s) were re-stamped"));
}

TEST_F(PurgeJournalTest, ReconcileDropsDeletionsThatNeverCompleted)
{
    // Agent 005 has an invalid address but is still listed, so its deletion is dropped along with
    // that of 003.
    loadKeys("003 web any " + key('3') + "\n005 bad 10.0.0.300 " + key('5') + "\n");
    writeFile(m_dir / kPath, "purge 003 1700000000 1\npurge 004 1700000000 2\npurge 005 1700000000 3\n");
    purge_file_load();
    size_t count = 0;
    purge_record_t* records = purge_journal_reconcile(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(records[0].id, "004");
    free(records);
    EXPECT_TRUE(logged("Dropped 2 journaled deletion(s) whose agents are still listed in client.keys"));
}

TEST_F(PurgeJournalTest, UnreachableRegistryKeepsEverythingJournaled)
{
    const char* ids[] = {"004"};
    purge_record_t* records = purge_journal_append(ids, 1);
    // No registry is started here, so no row is created and the record must remain.
    EXPECT_EQ(purge_create_rows(records, 1), 0u);
    free(records);
    EXPECT_TRUE(logged("The deletion of agent '004' could not be recorded; it stays journaled and will be retried."));
    size_t count = 0;
    free(purge_journal_snapshot(&count));
    EXPECT_EQ(count, 1u);
    // An id whose deletion cannot be checked counts as pending.
    EXPECT_TRUE(purge_is_pending("009"));
    EXPECT_TRUE(logged("Could not check whether agent ID '009' still owes a deletion; treating it as pending."));
}
