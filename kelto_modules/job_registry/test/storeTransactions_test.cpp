// Tests of the store's transactions: windowed writes, failed writes undone alone, SQLite
// ending a transaction, checkpoints.
#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;
using namespace std::chrono_literals;

namespace
{
// Makes the store's inserts into a table fail from inside SQLite, the way a real fault would; RAISE(ROLLBACK) also
// ends the transaction, as SQLite does itself after some failures.
void failInserts(const std::filesystem::path& path,
                 const std::string& table,
                 const std::string& condition,
                 const std::string& action)
{
    Peer peer(path);
    peer.exec("CREATE TRIGGER injected_failure BEFORE INSERT ON " + table + " WHEN " + condition
              + " BEGIN SELECT RAISE(" + action + ", 'injected failure'); END;");
}

bool hasLine(const LogCapture& log, const std::string& part)
{
    for (const auto& line : log.lines())
    {
        if (line.find(part) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// Run in a child that cannot grow any file, so the last commit, which appends to the emptied WAL, fails.
// Exits 0 when the loss was logged as an error (stderr is a file too, so the check stays in the child).
[[noreturn]] void destroyWithFailingFlush(std::unique_ptr<storage::SqliteTaskStore> store)
{
    const LogCapture log;
    store->setMetadata("k", "v");
    store->checkpointWal();
    store->setMetadata("lost", "1");
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit {1, 1};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    store.reset();
    std::_Exit(hasLine(log, "3:Could not commit the last batched writes to the tasks database, they are lost: ") ? 0 : 1);
}
} // namespace

TEST_F(StoreTest, WindowedWritesShareOneTransactionUntilFlushed)
{
    store().setMetadata("first", "1");
    m_clock.advance(5ms);
    store().setMetadata("second", "2");

    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM metadata;"), "0");
    // The store's own reads see the open transaction.
    EXPECT_EQ(store().getMetadata("first"), "1");

    store().flushWrites();
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM metadata;"), "2");
}

TEST_F(StoreTest, WindowedWriteCommitsOnceTheWindowIsReached)
{
    store().setMetadata("first", "1");
    m_clock.advance(20ms);
    store().setMetadata("second", "2");
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM metadata;"), "2");
}

TEST_F(StoreTest, ImmediateWriteCommitsTheWindowedOnes)
{
    store().setMetadata("first", "1");
    store().upsertSchedule("s", 10, true);
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM metadata;"), "1");
    EXPECT_EQ(peer.scalar("SELECT NEXT_RUN_AT FROM MANAGER_TASK_SCHEDULES;"), "10");
}

TEST_F(StoreTest, FailedWriteUndoesOnlyItsOwnChanges)
{
    store();
    failInserts(dbPath(), "metadata", "NEW.key = 'bad'", "ABORT");
    store().setMetadata("kept", "1");
    EXPECT_THROW(store().setMetadata("bad", "x"), SQLite3Wrapper::Sqlite3Error);
    // The earlier windowed write is still in the open batch and commits with it.
    EXPECT_EQ(store().getMetadata("kept"), "1");
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM metadata;"), "0");
    store().flushWrites();
    EXPECT_EQ(peer.scalar("SELECT group_concat(key) FROM metadata;"), "kept");
}

TEST_F(StoreTest, FailedBatchCreationKeepsEarlierWindowedWrites)
{
    store();
    failInserts(dbPath(), "TASKS", "NEW.AGENT_ID = 'bad'", "ABORT");
    store().setMetadata("kept", "1");
    const std::vector<AgentTask> batch {{"t1", "good", "x", "{}", 1}, {"t2", "bad", "x", "{}", 2}};
    EXPECT_THROW(store().createAgentTasks(batch), SQLite3Wrapper::Sqlite3Error);
    store().flushWrites();
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM TASKS;"), "0") << "no row of the failed batch stays";
    EXPECT_EQ(peer.scalar("SELECT value FROM metadata WHERE key = 'kept';"), "1");
}

TEST_F(StoreTest, TransactionEndedBySqliteIsNoticedAndLogged)
{
    store();
    failInserts(dbPath(), "metadata", "NEW.key = 'bad'", "ROLLBACK");
    LogCapture log;
    store().setMetadata("lost", "1");
    EXPECT_THROW(store().setMetadata("bad", "x"), SQLite3Wrapper::Sqlite3Error);
    EXPECT_TRUE(hasLine(log, "3:The tasks database rolled back the open write transaction itself")) << log.lines().size();

    // The store carries on with a fresh transaction instead of committing one that is gone.
    store().setMetadata("after", "2");
    store().flushWrites();
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("SELECT group_concat(key) FROM metadata;"), "after");
}

TEST_F(StoreTest, FailedFinalFlushIsLogged)
{
    EXPECT_EXIT(destroyWithFailingFlush(std::make_unique<storage::SqliteTaskStore>(options())),
                ::testing::ExitedWithCode(0),
                "");
}

TEST_F(StoreTest, CheckpointIsBlockedOnlyByAnOpenReader)
{
    store().setMetadata("k", "v");
    EXPECT_FALSE(store().checkpointWal());
    EXPECT_EQ(std::filesystem::file_size(dbPath().string() + "-wal"), 0U);

    Peer reader(dbPath());
    reader.exec("BEGIN;");
    EXPECT_EQ(reader.scalar("SELECT COUNT(*) FROM metadata;"), "1");
    store().setMetadata("k2", "v");
    EXPECT_TRUE(store().checkpointWal());
    reader.exec("COMMIT;");
    EXPECT_FALSE(store().checkpointWal());
}

TEST_F(StoreTest, CompactionNeverGrowsTheFreeCount)
{
    const std::string payload(4000, 'p');
    std::vector<AgentTask> tasks;
    for (int index = 0; index < 200; ++index)
    {
        tasks.push_back({"t" + std::to_string(index), "a", "x", payload, index});
    }
    store().createAgentTasks(tasks);
    store().takePendingAgentTasks("a", 1000);
    m_wallNow = 1'800'000'000;
    while (store().deleteOldAgentTasks(1'900'000'000, 500) == 500)
    {
    }

    auto previous = store().compactStep(0);
    EXPECT_GT(previous, 100);
    auto next = store().compactStep(0);
    EXPECT_EQ(next, previous - 1) << "a step below 1 vacuums one page";
    while (next > 0)
    {
        previous = next;
        next = store().compactStep(64);
        ASSERT_LE(next, previous);
    }
    EXPECT_EQ(store().compactStep(64), 0);
}

TEST_F(StoreTest, CompactionOfAFileWithoutIncrementalVacuumReleasesNothing)
{
    {
        Peer peer(dbPath());
        peer.exec("PRAGMA auto_vacuum=NONE; CREATE TABLE filler (x); ");
        peer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                  "INSERT INTO filler SELECT randomblob(2000) FROM n;");
        peer.exec("DROP TABLE filler;");
    }
    const auto first = store().compactStep(256);
    EXPECT_GT(first, 0);
    EXPECT_EQ(store().compactStep(256), first);
}
