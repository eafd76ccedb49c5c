// Commit, close and vacuum policy with an injected clock.
#include "kdbFixture.hpp"

#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_global.h>

namespace
{
// Checks when the maintenance passes commit, close, vacuum and back up, by moving the fake clock
// and calling each pass directly instead of waiting for a thread. Tests change the global
// kdb_config freely, so it is saved after the base SetUp and restored before the base TearDown.
// The keepalive helper leaves a transaction open and transactionOpen looks at the pooled handle to
// see whether a pass has committed it.
class KdbMaintenance : public KdbHome
{
protected:
    void SetUp() override
    {
        KdbHome::SetUp();
        m_saved = kdb_config;
    }

    void TearDown() override
    {
        kdb_config = m_saved;
        KdbHome::TearDown();
    }

    static bool transactionOpen()
    {
        kdb_t* kdb = kdb_pool_get("global");
        const bool open = kdb && kdb->transaction;
        kdb_pool_leave_unused(kdb);
        return open;
    }

    // A keep-alive stays in the open transaction until a maintenance commit.
    void keepalive(int id)
    {
        ASSERT_EQ(query("global update-keepalive {\"id\":" + std::to_string(id)
                        + ",\"connection_status\":\"active\",\"sync_status\":\"synced\"}"),
                  "ok");
    }

    kdb_config_t m_saved;
};

TEST_F(KdbMaintenance, IdleAndOldTransactionsAreCommitted)
{
    insertAgent(1);
    insertAgent(2);
    EXPECT_FALSE(transactionOpen());
    keepalive(1);
    ASSERT_TRUE(transactionOpen());
    // Idle for exactly commit_time_min is not enough; the commit comes one second later.
    g_fake_now += kdb_config.commit_time_min;
    kdb_commit_old();
    EXPECT_TRUE(transactionOpen());
    g_fake_now += 1;
    kdb_commit_old();
    EXPECT_FALSE(transactionOpen());

    // Kept busy every second, it is still committed once older than the maximum.
    keepalive(2);
    // The loop runs commit_time_max + 1 times, so with a maximum of 60 the transaction reaches 61
    // seconds. The query in each round keeps the idle rule from committing it first.
    for (int second = 0; second <= kdb_config.commit_time_max; ++second)
    {
        ++g_fake_now;
        query("global get-agent-info 2");
        kdb_commit_old();
    }
    EXPECT_FALSE(transactionOpen());
}

TEST_F(KdbMaintenance, SurplusHandlesAreClosedButNeverGlobal)
{
    sqlite3* created = nullptr;
    kdb_create_file("var/db/mitre.db", "CREATE TABLE t (x);");
    (void)created;
    // This puts a second handle in the pool, which the limit of 1 then forces out.
    ASSERT_EQ(query("mitre sql SELECT 1 AS one"), "ok [{\"one\":1}]");
    query("global commit");
    kdb_config.open_db_limit = 1;
    kdb_close_old();
    EXPECT_EQ(kdb_pool_size(), 1);
    kdb_t* global = kdb_pool_get("global");
    ASSERT_NE(global, nullptr);
    EXPECT_NE(global->db, nullptr);
    kdb_pool_leave(global);
    EXPECT_EQ(kdb_pool_get("mitre"), nullptr);
}

TEST_F(KdbMaintenance, VacuumPolicyTable)
{
    // The rows fit a threshold of 75, a delta of 5 and a maximum of 90. After a vacuum that left
    // 76, a value of 80 is below 76 + 5 and waits, but after 74 it passes 79 and is due. At 91 the
    // maximum overrides the delta. A free page share of 5 under a minimum of 10 blocks even 100.
    const struct
    {
        int current;
        int free_pages;
        int64_t last_time;
        int64_t last_value;
        int free_minimum;
        bool vacuum;
    } cases[] = {
        {80, 0, 0, 0, 0, true},    {80, 0, 100, 76, 0, false}, {80, 0, 100, 74, 0, true},
        {91, 0, 100, 90, 0, true}, {100, 5, 0, 0, 10, false},  {70, 0, 0, 0, 0, false},
        {80, 0, -1, 0, 0, false},  {80, 0, 4102444800, 74, 0, true},
    };
    for (const auto& c : cases)
    {
        kdb_config.free_pages_percentage = c.free_minimum;
        EXPECT_EQ(kdb_vacuum_due(c.current, c.free_pages, c.last_time, c.last_value), c.vacuum)
            << c.current << " " << c.last_value;
    }
}

TEST_F(KdbMaintenance, VacuumRecordsItsTimeIn64Bits)
{
    insertAgent(1);
    query("global commit");
    // Even a fragmentation of 0 is above -1, so the vacuum is certain to be due.
    kdb_config.max_fragmentation = -1;
    g_fake_now = 4102444800; // after 2038
    kdb_check_fragmentation();
    EXPECT_EQ(query("global sql SELECT value FROM metadata WHERE key='last_vacuum_time'"),
              "ok [{\"value\":\"4102444800\"}]");
}

TEST_F(KdbMaintenance, BackupPassFollowsTheInterval)
{
    kdb_init_conf();
    kdb_config.backup_settings[0]->interval = 60;
    int64_t last = g_fake_now;
    // The second argument is both input and output: at 59 seconds no backup is made, and at 60 one
    // is made and last moves to that time.
    kdb_backup_pass(g_fake_now + 59, &last);
    EXPECT_TRUE(std::filesystem::is_empty("backup/db"));
    kdb_backup_pass(g_fake_now + 60, &last);
    EXPECT_FALSE(std::filesystem::is_empty("backup/db"));
    EXPECT_EQ(last, g_fake_now + 60);
    kdb_free_conf();
}
} // namespace
