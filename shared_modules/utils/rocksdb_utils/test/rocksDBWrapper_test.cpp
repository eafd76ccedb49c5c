// Tests of the RocksDB wrapper on temporary stores: column families, key and value calls,
// argument errors, batches, prefix walks and deletes, locks and repairs.
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tempDir.hpp"
#include "rocksdb_utils/rocksDBLog.hpp"
#include "rocksdb_utils/rocksDBWrapper.hpp"

using namespace std::chrono_literals;
using Utils::RocksDBWrapper;
using ::testing::HasSubstr;

namespace
{
// Runs the wrapper on real stores in a temporary directory, opened without a write-ahead log and
// with a private 1 MiB cache. Many checks read a value back or compare the text of an exception,
// so a missing key and a call that didn't throw each get a marker string. Closing a store releases
// its lock, which the tests rely on to reopen the same path. The last tests exercise the lock
// retry functions alone, without a store.
std::unique_ptr<RocksDBWrapper> openStore(const std::filesystem::path& path,
                                          bool repair = false,
                                          std::chrono::milliseconds timeout = 0ms)
{
    return std::make_unique<RocksDBWrapper>(path.string(), false, repair, false, 1 << 20, timeout);
}

// An empty stored value comes back as an empty string, while an absent key gives the marker, so
// the two can't be confused.
std::string valueOf(RocksDBWrapper& db, const std::string& key, const std::string& column = "")
{
    std::string value;
    return db.get(key, value, column) ? value : "<missing>";
}

// Returns the marker when nothing is thrown, so a comparison with an expected text fails readably.
// Exceptions not derived from std::exception pass through.
template<typename F>
std::string failureOf(F&& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no failure>";
}
} // namespace

// GoogleTest builds a new fixture for each test, so stores aren't shared. The store path is a
// subdirectory that doesn't exist yet, which leaves its creation to the wrapper.
class RocksDBWrapperTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    std::filesystem::path storePath() const { return m_dir.path() / "store"; }
};

// The inner scope closes the first store, since the path can't be opened again while its lock is
// held. Using the same key in two families shows that their contents stay apart.
TEST_F(RocksDBWrapperTest, NewStoreHasDefaultAndReopensEveryCreatedFamily)
{
    {
        auto db = openStore(storePath());
        EXPECT_EQ(db->getAllColumns(), std::vector<std::string> {"default"});
        db->createColumn("first");
        db->createColumn("second");
        db->put("k", "v1", "first");
        db->put("k", "v2", "second");
    }
    auto db = openStore(storePath());
    EXPECT_TRUE(db->columnExists("first"));
    EXPECT_TRUE(db->columnExists("second"));
    EXPECT_FALSE(db->columnExists("third"));
    const auto columns = db->getAllColumns();
    EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()),
              (std::set<std::string> {"default", "first", "second"}));
    EXPECT_EQ(valueOf(*db, "k", "first"), "v1");
    EXPECT_EQ(valueOf(*db, "k", "second"), "v2");
}

TEST_F(RocksDBWrapperTest, KeyValueOperationsAndArgumentErrors)
{
    auto db = openStore(storePath());
    db->put("key", "value");
    EXPECT_EQ(valueOf(*db, "key"), "value");
    rocksdb::PinnableSlice pinned;
    EXPECT_TRUE(db->get("key", pinned));
    EXPECT_EQ(pinned.ToString(), "value");
    db->delete_("key");
    EXPECT_EQ(valueOf(*db, "key"), "<missing>");

    EXPECT_THROW(db->put("", "v"), std::invalid_argument);
    EXPECT_EQ(failureOf([&] { db->get("", pinned); }), "Key is empty");
    EXPECT_EQ(failureOf([&] { db->delete_(""); }), "Key is empty");
    EXPECT_EQ(failureOf([&] { db->createColumn(""); }), "Column name is empty");
    EXPECT_EQ(failureOf([&] { (void)db->columnExists(""); }), "Column name is empty");
    EXPECT_EQ(failureOf([&] { db->put("k", "v", "never"); }), "Couldn't find column family: 'never'");
    EXPECT_EQ(failureOf([&] { db->commit(); }), "Not implemented");
    EXPECT_THAT(failureOf([&] { db->createColumn("default"); }), HasSubstr("Couldn't create column family: "));
}

TEST_F(RocksDBWrapperTest, BatchIsWrittenOnlyAtCommit)
{
    auto db = openStore(storePath());
    db->createColumn("c");
    db->put("old", "x", "c");
    rocksdb::WriteBatch batch;
    db->batchPut(batch, "new", "y", "c");
    db->batchDelete(batch, "old", "c");
    // The recorded changes aren't visible to reads until commitBatch writes them.
    EXPECT_EQ(valueOf(*db, "new", "c"), "<missing>");
    db->commitBatch(batch);
    EXPECT_EQ(valueOf(*db, "new", "c"), "y");
    EXPECT_EQ(valueOf(*db, "old", "c"), "<missing>");
    EXPECT_THROW(db->batchPut(batch, "", "y", "c"), std::invalid_argument);
}

// The walk starts at the first key not below "b", so "a" is skipped, and it must end before "c".
// The empty column name selects the default family.
TEST_F(RocksDBWrapperTest, SeekWalksOnlyKeysOfThePrefix)
{
    auto db = openStore(storePath());
    for (const auto* key : {"a", "b1", "b2", "b3", "c"})
    {
        db->put(key, std::string("v") + key);
    }
    std::vector<std::string> seen;
    for (const auto& [key, value] : db->seek("b", ""))
    {
        seen.emplace_back(std::string(key) + "=" + std::string(value));
    }
    EXPECT_EQ(seen, (std::vector<std::string> {"b1=vb1", "b2=vb2", "b3=vb3"}));
}

TEST_F(RocksDBWrapperTest, DeleteByPrefixRemovesEveryKeyThatStartsWithIt)
{
    auto db = openStore(storePath());
    // These keys test the edges of the range from "ab" to "ac": "ab" itself is included, 0xFF
    // bytes after it are still inside, and "ac" is the excluded upper end.
    const std::vector<std::string> inside {"ab", "ab\x01", "ab\xFE", "ab\xFF", "ab\xFF\xFF" "z"};
    const std::vector<std::string> outside {"aa", "ac", "a", "b"};
    for (const auto& key : inside)
    {
        db->put(key, "x");
    }
    for (const auto& key : outside)
    {
        db->put(key, "x");
    }
    db->deleteByPrefix("ab");
    for (const auto& key : inside)
    {
        EXPECT_EQ(valueOf(*db, key), "<missing>") << key;
    }
    for (const auto& key : outside)
    {
        EXPECT_EQ(valueOf(*db, key), "x") << key;
    }

    // The literal is split because the hex escape would otherwise take the letter a as another
    // digit. The prefix 0xFF has no successor, so this case takes the iterating branch of
    // deleteByPrefix, and 0xFE must survive.
    db->put("\xFF\xFF" "a", "x");
    db->put("\xFE", "x");
    db->deleteByPrefix("\xFF");
    EXPECT_EQ(valueOf(*db, "\xFF\xFF" "a"), "<missing>");
    EXPECT_EQ(valueOf(*db, "\xFE"), "x");
}

TEST_F(RocksDBWrapperTest, DeleteAllKeepsEveryFamilyEmpty)
{
    auto db = openStore(storePath());
    db->createColumn("first");
    db->createColumn("second");
    db->put("k", "v");
    db->put("k", "v", "first");
    db->put("k", "v", "second");
    db->deleteAll();
    for (const auto* column : {"", "first", "second"})
    {
        EXPECT_EQ(valueOf(*db, "k", column), "<missing>") << column;
    }
    // A write after deleteAll shows that the index leads to the recreated family and not to the
    // dropped handle.
    db->put("again", "v", "second");
    EXPECT_EQ(valueOf(*db, "again", "second"), "v");
    const auto columns = db->getAllColumns();
    EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()),
              (std::set<std::string> {"default", "first", "second"}));
}

TEST_F(RocksDBWrapperTest, HeldLockFailsWithTheLockMessageAfterTheTimeout)
{
    auto holder = openStore(storePath());
    // Repair is allowed in these opens, yet a held lock must still end in RocksDBLockTimeout, with
    // the given limit named in the message.
    for (const auto timeout : {0ms, 60ms})
    {
        try
        {
            openStore(storePath(), true, timeout);
            FAIL() << "second open succeeded";
        }
        catch (const Utils::RocksDBLockTimeout& e)
        {
            EXPECT_THAT(e.what(),
                        HasSubstr("Failed to open RocksDB database '" + storePath().string() +
                                  "': it is locked by another handle or process and was still locked after " +
                                  std::to_string(timeout.count()) + " ms. Reason: "));
        }
    }
    holder.reset();
    EXPECT_NO_THROW(openStore(storePath()));
}

TEST_F(RocksDBWrapperTest, CorruptStoreIsRepairedOnlyWhenAllowed)
{
    {
        auto db = openStore(storePath());
        db->put("k", "v");
        // Puts the key in a table file, from which RepairDB can rebuild the manifest that is
        // overwritten below.
        db->flush();
    }
    for (const auto& entry : std::filesystem::directory_iterator(storePath()))
    {
        if (entry.path().filename().string().starts_with("MANIFEST-"))
        {
            std::ofstream(entry.path(), std::ios::trunc) << "not a manifest at all, just some bytes";
        }
    }
    EXPECT_THAT(failureOf([&] { openStore(storePath(), false); }),
                HasSubstr("Failed to open RocksDB, '" + storePath().string() + "' won't be repaired: "));

    std::vector<std::string> lines;
    Utils::setRocksDBLogFunction(
        [&](int level, const char* tag, const char*, int, const char* function, const char* format, va_list args)
        {
            char text[512];
            vsnprintf(text, sizeof(text), format, args);
            lines.push_back(std::to_string(level) + " " + tag + " " + function + " " + text);
        });
    auto db = openStore(storePath(), true);
    // The callback refers to the local lines, so it must be removed before the test ends.
    Utils::setRocksDBLogFunction({});
    EXPECT_EQ(lines,
              std::vector<std::string> {"2 logger-helper(rocksdb) repairDB Database '" + storePath().string() +
                                        "' was repaired because it was corrupt."});
    EXPECT_EQ(valueOf(*db, "k"), "v");
}

TEST_F(RocksDBWrapperTest, ErrorThatIsNotCorruptionIsNotRepaired)
{
    // A directory named CURRENT passes the wrapper's existence check, so it tries to list the
    // families and gets an I/O error, code 5, where corruption would be code 2.
    std::filesystem::create_directories(storePath() / "CURRENT");
    EXPECT_THAT(failureOf([&] { openStore(storePath(), true); }),
                HasSubstr("repair not tried because the error wasn't corruption. Code: 5 Reason: "));
}

// Half is rounded down, so 251 ms may give 125 to 251 ms. For 1 ms the result must be 1 and not 0,
// and the 200 draws sample the random range.
TEST(RocksDBLockRetryTest, JitterStaysWithinHalfAndAllOfTheBase)
{
    EXPECT_EQ(Utils::jitteredLockRetryDelay(1ms), 1ms);
    EXPECT_EQ(Utils::jitteredLockRetryDelay(0ms), 0ms);
    for (int i = 0; i < 200; ++i)
    {
        const auto delay = Utils::jitteredLockRetryDelay(251ms);
        EXPECT_GE(delay, 125ms);
        EXPECT_LE(delay, 251ms);
    }
}

// A Busy status keeps the retry loop going until the 900 ms are used up. Six pauses of full length
// add up to 560 ms, so at least six are expected even when jitter shortens none of them.
TEST(RocksDBLockRetryTest, BackOffDoublesUpToItsCeilingAndStopsAtTheDeadline)
{
    std::vector<std::chrono::milliseconds> pauses;
    int attempts = 0;
    const auto status = Utils::openRetryingWhileLocked(
        [&]
        {
            ++attempts;
            return rocksdb::Status::Busy();
        },
        900ms,
        [&](std::chrono::milliseconds pause)
        {
            pauses.push_back(pause);
            std::this_thread::sleep_for(pause);
        });
    EXPECT_TRUE(status.IsBusy());
    ASSERT_GE(pauses.size(), 6U);
    // One attempt comes before the first pause and one after each pause.
    EXPECT_EQ(attempts, static_cast<int>(pauses.size()) + 1);
    const std::vector<long> bases {10, 20, 40, 80, 160, 250};
    // The last pause is left out because the deadline may cut it below half of its base. From the
    // sixth pause on, the base stays at 250 ms.
    for (size_t i = 0; i + 1 < pauses.size(); ++i)
    {
        const auto base = bases[std::min(i, bases.size() - 1)];
        EXPECT_GE(pauses[i].count(), base / 2) << i;
        EXPECT_LE(pauses[i].count(), base) << i;
    }

    // Corruption doesn't count as a held lock, so it is returned after one attempt despite the
    // time left.
    attempts = 0;
    Utils::openRetryingWhileLocked(
        [&]
        {
            ++attempts;
            return rocksdb::Status::Corruption();
        },
        900ms);
    EXPECT_EQ(attempts, 1);
}
