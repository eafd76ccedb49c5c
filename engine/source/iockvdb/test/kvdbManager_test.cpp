// Tests of the IOC database manager: JSON reads, refusals, failed adds, concurrent adds,
// hot swaps, removal, failed state saves and lookups during swaps.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/iocTypes.hpp>

#include "kvdbFixture.hpp"

namespace fs = std::filesystem;
using namespace ioc::kvdb;
using ioc::kvdb::test::KvdbTest;
using ioc::kvdb::test::thrownMessage;

namespace
{
using IocManagerTest = KvdbTest;

TEST_F(IocManagerTest, ValuesReadBackAsJson)
{
    auto manager = makeManager();
    manager->add("db");
    manager->put("db", "1.2.3.4", R"({"type":"connection"})");
    manager->put("db", "list", R"([1,"two"])");
    // put takes text that is not JSON without complaint; the parse error appears only when the key
    // is read.
    manager->put("db", "broken", "not json");

    ASSERT_TRUE(manager->get("db", "1.2.3.4"));
    EXPECT_EQ(manager->get("db", "1.2.3.4")->getString("/type"), "connection");
    EXPECT_TRUE(manager->get("db", "list")->isArray());
    // A key without a value is an empty optional, not an exception; exceptions are for unknown
    // databases and unparsable values.
    EXPECT_FALSE(manager->get("db", "never written"));

    const auto many = manager->multiGet("db", {"list", "absent", "1.2.3.4"});
    // The answer has one slot per requested key, in request order, so the absent key leaves an
    // empty slot at index 1 and does not shift the third.
    ASSERT_EQ(many.size(), 3U);
    EXPECT_EQ(many[0]->size(), 2U);
    EXPECT_FALSE(many[1]);
    EXPECT_EQ(many[2]->getString("/type"), "connection");
    EXPECT_TRUE(manager->multiGet("db", {}).empty());

    EXPECT_TRUE(thrownMessage([&] { manager->get("db", "broken"); })
                    .starts_with("KVDB 'db': JSON parse error for key 'broken': "));
    // One unparsable value fails the whole call, although "list" ahead of it parses.
    EXPECT_TRUE(thrownMessage([&] { manager->multiGet("db", {"list", "broken"}); })
                    .starts_with("KVDB 'db': JSON parse error for key 'broken': "));
}

TEST_F(IocManagerTest, RefusedOperations)
{
    auto manager = makeManager();
    manager->add("db");
    // Only "db" exists here. The order of the checks shows in the messages: swapping "nope" with
    // itself reports the self-swap, not the unknown name, and the two mixed swaps tell whether
    // target or source is missing.
    const std::vector<std::pair<std::function<void()>, std::string>> cases {
        {[&] { manager->add("db"); }, "KVDB 'db': already exists, cannot add again"},
        {[&] { manager->put("nope", "k", "1"); }, "KVDB 'nope': not found, call add() first"},
        {[&] { manager->get("nope", "k"); }, "KVDB 'nope': not found, call add() first"},
        {[&] { manager->multiGet("nope", {"k"}); }, "KVDB 'nope': not found, call add() first"},
        {[&] { manager->remove("nope"); }, "KVDB 'nope': not found"},
        {[&] { manager->hotSwap("nope", "nope"); }, "KVDB 'nope': cannot hot-swap to itself"},
        {[&] { manager->hotSwap("db", "nope"); }, "KVDB target 'nope': not found, call add() first"},
        {[&] { manager->hotSwap("nope", "db"); }, "KVDB source 'nope': not found, call add() first"},
        {[&] { manager->add(""); }, "KVDB '': invalid database name"},
        {[&] { manager->add("."); }, "KVDB '.': invalid database name"},
        {[&] { manager->add(".."); }, "KVDB '..': invalid database name"},
        {[&] { manager->add("../outside"); }, "KVDB '../outside': invalid database name"},
        {[&] { manager->add("a/b"); }, "KVDB 'a/b': invalid database name"},
    };
    for (const auto& [call, message] : cases)
    {
        EXPECT_EQ(thrownMessage(call), message);
    }
    EXPECT_FALSE(fs::exists(m_scratch / "outside"));
    // The single entry is "db" itself: neither the refused names nor the operations on unknown
    // ones left a directory under the root.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(IocManagerTest, ConstructionFailures)
{
    EXPECT_EQ(thrownMessage([&] { KVDBManager(root(), nullptr); }), "KVDBManager: store pointer cannot be null");
    // A regular file in the middle of a path makes creating the directory fail whatever the user's
    // permissions. The temporary stream closes at the end of the statement.
    std::ofstream(m_scratch / "file") << "x";
    EXPECT_TRUE(thrownMessage([&] { KVDBManager(m_scratch / "file" / "kvdb", m_store); })
                    .starts_with("Failed to create KVDB root directory: "));
}

TEST_F(IocManagerTest, FailedAddLeavesNameAndStateAlone)
{
    auto manager = makeManager();
    manager->add("kept");
    const auto before = stateDocument();
    // The name itself is valid, so this add gets past the name check and fails at the directory
    // step.
    std::ofstream(root() / "blocked") << "a file where the name's directory goes";

    EXPECT_TRUE(thrownMessage([&] { manager->add("blocked"); })
                    .starts_with("KVDB 'blocked': failed to create directory: "));
    // A failed add has to give its name up again, or the name would look taken with no database
    // behind it.
    EXPECT_FALSE(manager->exists("blocked"));
    EXPECT_EQ(thrownMessage([&] { manager->get("blocked", "k"); }), "KVDB 'blocked': not found, call add() first");
    EXPECT_EQ(stateDocument(), before);
}

TEST_F(IocManagerTest, ConcurrentAddsOfOneNameLetOneWin)
{
    auto manager = makeManager();
    std::atomic<int> succeeded {0};
    std::atomic<int> refused {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back(
            [&]
            {
                try
                {
                    manager->add("race");
                    ++succeeded;
                }
                catch (const std::runtime_error& e)
                {
                    // A loser must get the ordinary refusal, not an error from a directory or
                    // database clash. An exception of another type would leave the thread and end
                    // the whole test program.
                    EXPECT_STREQ(e.what(), "KVDB 'race': already exists, cannot add again");
                    ++refused;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(refused, 7);
    // One instance directory remains, so the seven refused adds left none of their own behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "race"), fs::directory_iterator()), 1);
}

TEST_F(IocManagerTest, HotSwapMovesTheSourceInstanceAndDeletesTheOldTarget)
{
    auto manager = makeManager();
    manager->add("live");
    manager->put("live", "k", R"("old")");
    // Read before the swap, which replaces the path listed for "live".
    const auto oldDirectory = root() / listedPath("live");
    manager->add("fresh");
    manager->put("fresh", "k", R"("new")");
    const auto freshPath = listedPath("fresh");

    manager->hotSwap("fresh", "live");

    EXPECT_EQ(manager->get("live", "k")->getString(), "new");
    EXPECT_FALSE(manager->exists("fresh"));
    EXPECT_EQ(thrownMessage([&] { manager->get("fresh", "k"); }), "KVDB 'fresh': not found, call add() first");
    // No reader holds the old instance, so its directory is already gone when hotSwap returns.
    EXPECT_FALSE(fs::exists(oldDirectory));
    // From here on name and directory differ: the database "live" keeps its data under "fresh/",
    // where it was filled, and only the state entry links the two.
    EXPECT_FALSE(fs::exists(root() / "live"));
    EXPECT_EQ(listedPath("live"), freshPath);
    EXPECT_EQ(stateDocument().size(), 1U);

    // A later fill of the same temporary name gets a directory of its own.
    manager->add("fresh");
    manager->put("fresh", "k", R"("newer")");
    manager->hotSwap("fresh", "live");
    EXPECT_EQ(manager->get("live", "k")->getString(), "newer");
    // freshPath was the directory behind "live" until this second swap. Had the second "fresh"
    // reused it, it would now hold the live data and still exist.
    EXPECT_FALSE(fs::exists(root() / freshPath));
}

TEST_F(IocManagerTest, HotSwapIntoTargetWithoutInstanceAndFromEmptySource)
{
    auto manager = makeManager();
    manager->add("a");
    manager->add("b");
    manager->hotSwap("a", "b");
    // "a" is gone; swapping from a name that lost its instance is refused.
    manager->add("a");
    manager->hotSwap("b", "a");
    // The swap above used up the name "b", so repeating it finds no source.
    EXPECT_EQ(thrownMessage([&] { manager->hotSwap("b", "a"); }), "KVDB source 'b': not found, call add() first");
    EXPECT_TRUE(manager->exists("a"));
}

TEST_F(IocManagerTest, RemoveDeletesDirectoryAndState)
{
    auto manager = makeManager();
    manager->add("gone");
    manager->add("stays");
    const auto directory = root() / listedPath("gone");
    // Without this check, a wrong path would let the later absence checks pass for nothing.
    ASSERT_TRUE(fs::exists(directory));

    manager->remove("gone");

    EXPECT_FALSE(manager->exists("gone"));
    // The directory of the name goes too, not just the instance directory inside it.
    EXPECT_FALSE(fs::exists(root() / "gone"));
    EXPECT_EQ(listedPath("gone"), "");
    EXPECT_NE(listedPath("stays"), "");
    manager->add("gone");
    EXPECT_TRUE(manager->exists("gone"));
}

TEST_F(IocManagerTest, FailedStateSaveDoesNotFailTheOperation)
{
    auto manager = makeManager();
    manager->add("first");
    m_store->failWrites = true;
    EXPECT_NO_THROW(manager->add("second"));
    EXPECT_TRUE(manager->exists("second"));
    // The database is usable, but the document still has the content of the last save that worked.
    EXPECT_EQ(listedPath("second"), "");
    m_store->failWrites = false;
    manager->remove("first");
    // A save writes the whole list, not just the change at hand, so removing "first" also brings
    // the entry for "second" that was missed earlier.
    EXPECT_NE(listedPath("second"), "");
}

TEST_F(IocManagerTest, LookupsCarryOnDuringSwaps)
{
    auto manager = makeManager();
    manager->add("live");
    manager->put("live", "k", "0");

    std::atomic<bool> done {false};
    std::atomic<int> failures {0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back(
            [&]
            {
                while (!done)
                {
                    try
                    {
                        const auto value = manager->get("live", "k");
                        // Each value written to "live" is an integer from 0 to 10, so an empty or
                        // non-integer answer means a reader saw a database without its data.
                        if (!value || !value->getInt64())
                        {
                            ++failures;
                        }
                    }
                    catch (const std::exception&)
                    {
                        // A lookup that throws during a swap counts as a failure too. It is caught
                        // here because an exception leaving a thread ends the program.
                        ++failures;
                    }
                }
            });
    }
    for (int round = 1; round <= 10; ++round)
    {
        manager->add("tmp");
        // Filled before the swap, so "k" is present in whichever instance a reader gets.
        manager->put("tmp", "k", std::to_string(round));
        manager->hotSwap("tmp", "live");
    }
    done = true;
    for (auto& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(manager->get("live", "k")->getInt64(), 10);

    // Readers are done: the next operation deletes what the swaps retired.
    manager->add("other");
    // The two entries are "tmp", which holds the data now behind "live", and "other". A leftover
    // "live" directory would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);
}

TEST_F(IocManagerTest, EnsureIocDatabasesAddsEachTypeOnce)
{
    std::shared_ptr<IKVDBManager> manager = makeManager();
    ensureIocDatabases(manager, "");
    // The repeated call must pass over the names that exist, since a plain add of a known name
    // throws.
    ensureIocDatabases(manager, "");
    ensureIocDatabases(manager, "_import");
    for (const auto& row : ioc::IOC_TYPES)
    {
        EXPECT_TRUE(manager->exists(row.dbName));
        EXPECT_TRUE(manager->exists(std::string(row.dbName) + "_import"));
    }
    // Six types under two suffixes make twelve entries; the repeated call added none.
    EXPECT_EQ(stateDocument().size(), 12U);
    // The enum value serves as the row index, so the rows of IOC_TYPES must stay in the order of
    // the enum.
    EXPECT_EQ(ioc::IOC_TYPES[static_cast<int>(ioc::IocType::HashSha256)].dbName, "ioc_hashes_sha256");
}
} // namespace
