// Tests of the IOC database handle: readers keep their instance across swaps and removal,
// and only retired instances delete their directory.
#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <iockvdb/dbHandle.hpp>

#include "kvdbFixture.hpp"
#include "rocksDbOpen.hpp"

namespace fs = std::filesystem;
using namespace ioc::kvdb;
using ioc::kvdb::test::KvdbTest;
using ioc::kvdb::test::thrownMessage;

namespace
{
// Opens real databases under the scratch root and drives DbHandle and DbInstance directly, with no
// manager in between. The cases turn on shared ownership: a handle, a reader and the test itself
// may hold the same instance, and what becomes of its directory is settled only when the last of
// them lets go.
class IocHandleTest : public KvdbTest
{
protected:
    std::shared_ptr<DbInstance> openInstance(const std::string& relative)
    {
        const auto path = root() / relative;
        fs::create_directories(path);
        RocksDbPtr db;
        // An empty optional means success. Passing true also sets error_if_exists, so a path that
        // already holds a database is refused.
        EXPECT_FALSE(openRocksDb(path.string(), true, db));
        return std::make_shared<DbInstance>(std::move(db), path.string());
    }
};

TEST_F(IocHandleTest, ReaderKeepsTheInstanceItLoaded)
{
    DbHandle handle("live");
    EXPECT_EQ(thrownMessage([&] { handle.get("k"); }), "KVDB 'live': no instance available");
    EXPECT_EQ(thrownMessage([&] { handle.put("k", "1"); }), "KVDB 'live': no instance available");

    handle.exchangeInstance(openInstance("live/00000001"));
    handle.put("k", R"("old")");
    auto reader = handle.loadInstance();

    auto old = handle.exchangeInstance(openInstance("fresh/00000002"));
    // Marking removes nothing yet: reader still holds this instance, so its files must outlive the
    // reset below.
    old->markForDeletion();
    old.reset();
    handle.put("k", R"("new")");

    EXPECT_TRUE(fs::exists(root() / "live/00000001"));
    std::string value;
    ASSERT_TRUE(reader->db()->Get({}, "k", &value).ok());
    EXPECT_EQ(value, R"("old")");
    EXPECT_EQ(handle.get("k")->getString(), "new");

    reader.reset();
    // The last holder takes the emptied parent "live" along with the instance directory.
    EXPECT_FALSE(fs::exists(root() / "live"));
}

TEST_F(IocHandleTest, EmptiedHandlesTellRemovalFromSwap)
{
    DbHandle swapped("swapped");
    swapped.exchangeInstance(openInstance("swapped/00000001"));
    // A null exchange empties the handle without marking it as deleting, so it answers like one
    // that was never filled.
    swapped.exchangeInstance(nullptr);
    EXPECT_EQ(thrownMessage([&] { swapped.multiGet({"k"}); }), "KVDB 'swapped': no instance available");

    DbHandle removed("removed");
    EXPECT_TRUE(removed.markDeleting());
    // Only the first call answers true, which tells a caller whether it began the removal.
    EXPECT_FALSE(removed.markDeleting());
    EXPECT_EQ(thrownMessage([&] { removed.get("k"); }), "KVDB 'removed': database is being deleted");
    EXPECT_FALSE(removed.hasInstance());
}

// The mark an instance reports is the one its last holder acts on.
TEST_F(IocHandleTest, AnInstanceReportsTheMarkItsDirectoryGoesBy)
{
    for (const bool marked : {false, true})
    {
        SCOPED_TRACE(marked);
        const std::string relative = marked ? "reported/00000002" : "reported/00000001";
        auto instance = openInstance(relative);
        EXPECT_FALSE(instance->markedForDeletion());
        if (marked)
        {
            instance->markForDeletion();
        }
        EXPECT_EQ(instance->markedForDeletion(), marked);
        instance.reset();
        EXPECT_EQ(fs::exists(root() / relative), !marked);
    }
}

TEST_F(IocHandleTest, OnlyMarkedInstancesDeleteTheirDirectory)
{
    {
        // Both holders must end with this block: the open database keeps RocksDB's lock, and the
        // reopening below would fail on it.
        auto kept = openInstance("name/00000001");
        DbHandle handle("name");
        handle.exchangeInstance(kept);
        handle.put("k", "1");
    }
    EXPECT_TRUE(fs::exists(root() / "name/00000001"));

    auto sibling = openInstance("name/00000002");
    auto marked = openInstance("name/00000003");
    marked->markForDeletion();
    marked.reset();
    EXPECT_FALSE(fs::exists(root() / "name/00000003"));
    // The parent stays this time, because 00000001 and 00000002 are still in it.
    EXPECT_TRUE(fs::exists(root() / "name"));

    // Reopening the kept one finds its data.
    RocksDbPtr db;
    // With create false a missing database is an error, so opening shows that the unmarked
    // directory was kept.
    ASSERT_FALSE(openRocksDb((root() / "name/00000001").string(), false, db));
    std::string value;
    EXPECT_TRUE(db->Get({}, "k", &value).ok());
    EXPECT_EQ(value, "1");
}
} // namespace
