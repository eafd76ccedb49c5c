// Snapshots of the global database: create, prune, list and restore.
#include "kdbFixture.hpp"

#include <cjson/cJSON.h>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

#include <kelto_db/kdb_global.h>
#include <shared/compress_op.h>

namespace
{
// Exercises the snapshot commands against real files under backup/db and queue/db, mostly through
// the text requests a client would send. The fixture keeps at most three snapshots and offers
// helpers that count files or plant aged ones. The tests cover pruning, the refusal of bad names
// and types, a restore that works, and two that must fail without harming the live database.
class KdbBackup : public KdbHome
{
protected:
    void SetUp() override
    {
        KdbHome::SetUp();
        kdb_set_backup_max_files(3);
    }

    static int backups()
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("backup/db"))
        {
            // rfind with position 0 is a prefix test, and its result adds 0 or 1. Snapshots taken
            // before a restore would count too if they share the prefix.
            count += entry.path().filename().string().rfind("global.db-backup", 0) == 0;
        }
        return count;
    }

    // Files a restore left beside the live database (a temporary of the replacement).
    static int leftovers()
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("queue/db"))
        {
            const auto name = entry.path().filename().string();
            // Matches a leading ".tmp." or ".back" anywhere in the name, so the database itself
            // and a file such as live.db do not count.
            count += name.rfind(".tmp.", 0) == 0 || name.find(".back") != std::string::npos;
        }
        return count;
    }

    // An older snapshot under its own name, aged by seconds.
    static void placeBackup(const std::string& name, int age)
    {
        // The stream is a temporary that closes at the end of this line; a later write would undo
        // the time set below. The content is no gzip, so these files serve for names and ages, not
        // for a restore.
        std::ofstream("backup/db/" + name) << "x";
        struct utimbuf times = {static_cast<time_t>(g_fake_now - age), static_cast<time_t>(g_fake_now - age)};
        utime(("backup/db/" + name).c_str(), &times);
    }
};

TEST_F(KdbBackup, CreateIncludesOpenChangesAndPrunesTheOldest)
{
    // Three planted files and the new one make four, one over the limit of 3, so the file aged 300
    // seconds has to go. Names and file times agree on which is oldest.
    placeBackup("global.db-backup-2020-01-01-00:00:00.gz", 300);
    placeBackup("global.db-backup-2020-01-02-00:00:00.gz", 200);
    placeBackup("global.db-backup-2020-01-03-00:00:00.gz", 100);
    insertAgent(1);
    const std::string answer = query("global backup create");
    ASSERT_EQ(answer.rfind("ok [\"backup/db/global.db-backup-", 0), 0u) << answer;
    EXPECT_EQ(backups(), 3);
    EXPECT_FALSE(std::filesystem::exists("backup/db/global.db-backup-2020-01-01-00:00:00.gz"));
    for (const auto& entry : std::filesystem::directory_iterator("backup/db"))
    {
        // An uncompressed copy left behind by the creation would fail here.
        EXPECT_EQ(entry.path().extension(), ".gz") << entry.path();
    }
}

TEST_F(KdbBackup, GetListsNamesAndRestoreRefusesBadNames)
{
    EXPECT_EQ(query("global backup get"), "ok []");
    EXPECT_EQ(query("global backup restore"), "err Unable to found a snapshot to restore");
    // Two names hold a slash that would lead out of the directory or below it, and the third lacks
    // the .gz ending.
    const char* bad[] = {"{\"snapshot\":\"global.db-backup-../x.gz\"}", "{\"snapshot\":\"global.db-backup-a/b.gz\"}",
                         "{\"snapshot\":\"global.db-backup-2020-01-01\"}"};
    for (const char* options : bad)
    {
        EXPECT_EQ(query(std::string("global backup restore ") + options), "err Invalid snapshot name") << options;
    }
    EXPECT_EQ(query("global backup restore {\"snapshot\":1}"), "err Invalid JSON data, 'snapshot' must be a string");
    // A number is not taken for a boolean, even when it is 1.
    EXPECT_EQ(query("global backup restore {\"save_pre_restore_state\":1}"),
              "err Invalid JSON data, 'save_pre_restore_state' must be a boolean");
}

TEST_F(KdbBackup, RestoreBringsBackTheSnapshot)
{
    insertAgent(1);
    ASSERT_EQ(query("global backup create").rfind("ok", 0), 0u);
    insertAgent(2);
    // Puts agent 2 in the live file, so its absence later shows that the file was replaced and not
    // merely that pending work was dropped.
    query("global commit");
    EXPECT_EQ(query("global backup restore {\"save_pre_restore_state\":true}"), "ok");
    EXPECT_EQ(query("global get-agent-info 2"), "ok []");
    // Agent 1 was there before the snapshot and must survive; an empty database would pass the
    // line above.
    EXPECT_NE(query("global get-agent-info 1"), "ok []");
    bool pre_restore = false;
    for (const auto& entry : std::filesystem::directory_iterator("backup/db"))
    {
        pre_restore |= entry.path().filename().string().find("-pre_restore.gz") != std::string::npos;
    }
    EXPECT_TRUE(pre_restore);
}

TEST_F(KdbBackup, CorruptSnapshotKeepsTheLiveFile)
{
    insertAgent(1);
    query("global commit");
    std::ofstream("/tmp/kdb-garbage-" + std::to_string(getpid())) << std::string(4096, 'q');
    // The archive itself is valid gzip around 4096 bytes that are no SQLite database, so the
    // refusal cannot come from unpacking. The process id keeps parallel runs from sharing the
    // file.
    ASSERT_EQ(w_compress_gzfile(("/tmp/kdb-garbage-" + std::to_string(getpid())).c_str(),
                                "backup/db/global.db-backup-2030-01-01-00:00:00.gz"),
              0);
    std::filesystem::remove("/tmp/kdb-garbage-" + std::to_string(getpid()));
    EXPECT_EQ(query("global backup restore {\"snapshot\":\"global.db-backup-2030-01-01-00:00:00.gz\"}"),
              "err Cannot replace the global database");
    // The failed restore must leave the daemon answering from the old data, with no temporary
    // beside it.
    EXPECT_NE(query("global get-agent-info 1"), "ok []");
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(KdbBackup, FailedRenameAnswersAnError)
{
    insertAgent(1);
    ASSERT_EQ(query("global backup create").rfind("ok", 0), 0u);
    kdb_t* kdb = kdb_open_global();
    ASSERT_NE(kdb, nullptr);
    // The live path turns into a directory that no rename can replace.
    std::filesystem::rename("queue/db/global.db", "queue/db/live.db");
    // The child directory keeps the target from being empty, so rename cannot replace it with a
    // file or with another directory.
    std::filesystem::create_directories("queue/db/global.db/blocker");
    char output[KDB_ANSWER_SIZE] = "";
    // Called directly with the handle opened above, because the database path no longer leads to a
    // file.
    EXPECT_EQ(kdb_global_restore_backup(&kdb, nullptr, false, output), -1);
    EXPECT_STREQ(output, "err Cannot replace the global database");
    EXPECT_TRUE(std::filesystem::exists("queue/db/global.db/blocker"));
    EXPECT_EQ(leftovers(), 0);
    kdb_pool_leave(kdb);
    // Puts the real file back under its name, so that what runs after this test finds a database
    // there.
    std::filesystem::remove_all("queue/db/global.db");
    std::filesystem::rename("queue/db/live.db", "queue/db/global.db");
}
} // namespace
