// Tests of opening the tasks store: file mode, WAL, schema versions, missing directories.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;

namespace
{
// Opens the store on new, reopened, altered and unreachable paths and checks the resulting file or
// the error text. The fixture creates its store on first use, so a test can prepare the file
// through a second connection beforehand, or set a umask that applies to the creation.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Gives the exception's text when the open fails; a store that does open is closed again before
// the return.
std::string openError(const storage::SqliteTaskStore::Options& options)
{
    try
    {
        storage::SqliteTaskStore store(options);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST_F(StoreTest, NewFileIsPrivateWalAtVersionOne)
{
    // A strict umask must not leave a window with other bits, nor narrow the group's read.
    const auto previous = ::umask(077);
    // This first use creates the database under the strict umask, and the write brings the -wal
    // and -shm files into being. Umask alone would leave no group bits, so 0640 must be set
    // explicitly.
    store().setMetadata("k", "v");
    ::umask(previous);

    EXPECT_EQ(modeOf(dbPath()), 0640);
    EXPECT_EQ(modeOf(dbPath().string() + "-wal"), 0640);
    EXPECT_EQ(modeOf(dbPath().string() + "-shm"), 0640);

    Peer peer(dbPath());
    const std::vector<std::pair<std::string, std::string>> pragmas {{"PRAGMA user_version;", "1"},
                                                                    {"PRAGMA journal_mode;", "wal"},
                                                                    {"PRAGMA auto_vacuum;", "2"}};
    for (const auto& [pragma, expected] : pragmas)
    {
        EXPECT_EQ(peer.scalar(pragma), expected) << pragma;
    }
}

TEST_F(StoreTest, ReopeningChangesNothing)
{
    store().setMetadata("k", "v");
    // The value was never flushed, so it survives only because closing the store commits the open
    // batch.
    reopen();
    reopen();
    EXPECT_EQ(store().getMetadata("k"), "v");
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("PRAGMA user_version;"), "1");
    // Counts every schema object, indexes included, so an open that added something twice would
    // show. A schema change has to update this number.
    EXPECT_EQ(peer.scalar("SELECT COUNT(*) FROM sqlite_master;"), "18");
}

TEST_F(StoreTest, NewerSchemaVersionIsRefusedAndKept)
{
    store();
    // The store is closed before the version is altered, and the inner scope closes the second
    // connection before the next open.
    m_store.reset();
    {
        Peer peer(dbPath());
        peer.exec("PRAGMA user_version = 2;");
    }
    EXPECT_EQ(openError(options()),
              "tasks database is at schema version 2, newer than this build understands (1). Refusing to open it.");
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("PRAGMA user_version;"), "2");
}

TEST_F(StoreTest, OlderVersionIsRaisedToOne)
{
    {
        Peer peer(dbPath());
        // The file exists before the store first opens it, with a version below 1.
        peer.exec("PRAGMA user_version = -3;");
    }
    store();
    Peer peer(dbPath());
    EXPECT_EQ(peer.scalar("PRAGMA user_version;"), "1");
}

TEST_F(StoreTest, MissingDirectoryFailsWithoutLeavingAFile)
{
    auto missing = options();
    missing.path = (m_dir.path() / "absent" / "tasks.db").string();
    const auto error = openError(missing);
    // rfind from position 0 tests for a prefix, so SQLite may append further detail to the
    // message.
    EXPECT_EQ(error.rfind("Failed to open tasks database at '" + missing.path + "': unable to open database file", 0),
              0U)
        << error;
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "absent"));
}

TEST_F(StoreTest, MemoryDatabaseOpensWithoutAFile)
{
    auto memory = options();
    memory.path = ":memory:";
    // An in-memory database cannot use WAL, so the open must accept another journal mode.
    storage::SqliteTaskStore inMemory(memory);
    inMemory.setMetadata("k", "v");
    EXPECT_EQ(inMemory.getMetadata("k"), "v");
    EXPECT_FALSE(std::filesystem::exists(":memory:"));
}

TEST_F(StoreTest, OlderFileWithMissingColumnFailsTheOpen)
{
    {
        Peer peer(dbPath());
        peer.exec("CREATE TABLE MANAGER_TASKS (TASK_ID TEXT PRIMARY KEY, TASK_TYPE TEXT);");
    }
    // Any message passes, as only the refusal matters, not its wording.
    const auto error = openError(options());
    EXPECT_FALSE(error.empty());
}

TEST_F(StoreTest, MetadataKeepsTheLatestValue)
{
    EXPECT_FALSE(store().getMetadata("never").has_value());
    store().setMetadata("key", "a");
    store().setMetadata("key", "b");
    EXPECT_EQ(store().getMetadata("key"), "b");
    // Ends the store's write transaction so that the second connection can insert.
    store().flushWrites();
    {
        Peer peer(dbPath());
        peer.exec("INSERT INTO metadata (key, value) VALUES ('null', NULL);");
    }
    // A stored NULL still counts as a present key: a missing one gives nullopt, which equals no
    // string.
    EXPECT_EQ(store().getMetadata("null"), "");
}
