// Tests of the IOC manager's saved state: bad entries, restarts, missing directories,
// unnamed directories and a kill after a hot swap.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <iockvdb/dbState.hpp>

#include "kvdbFixture.hpp"
#include "rocksDbOpen.hpp"

namespace fs = std::filesystem;
using namespace ioc::kvdb;
using ioc::kvdb::test::KvdbTest;
using ioc::kvdb::test::thrownMessage;

namespace
{
using IocStateTest = KvdbTest;

TEST(IocDBStateTest, FromJsonNamesTheBadField)
{
    // Fields are checked in the order name, instance_path, created, and the first bad one is
    // reported, so each row has the earlier fields right. A "created" of the wrong type gives the
    // same message as a missing one.
    const std::vector<std::pair<std::string, std::string>> cases {
        {R"({})", "DBState::fromJson: Missing name field"},
        {R"({"name":1})", "DBState::fromJson: name field is not a string"},
        {R"({"name":""})", "DBState::fromJson: name field cannot be empty"},
        {R"({"name":"a"})", "DBState::fromJson: Missing instance_path field"},
        {R"({"name":"a","instance_path":[]})", "DBState::fromJson: instance_path field is not a string"},
        {R"({"name":"a","instance_path":""})", "DBState::fromJson: instance_path field cannot be empty"},
        {R"({"name":"a","instance_path":"a/0"})", "DBState::fromJson: Missing created field"},
        {R"({"name":"a","instance_path":"a/0","created":"1"})", "DBState::fromJson: Missing created field"},
    };
    for (const auto& [text, message] : cases)
    {
        EXPECT_EQ(thrownMessage([&text = text] { DBState::fromJson(json::Json(text.c_str())); }), message) << text;
    }
    const auto state = DBState::fromJson(json::Json(R"({"name":"a","instance_path":"a/0","created":7})"));
    EXPECT_EQ(state.toJson(), json::Json(R"({"name":"a","instance_path":"a/0","created":7})"));
}

TEST_F(IocStateTest, DatabasesSurviveARestart)
{
    {
        // This manager must be gone before the next one starts, because RocksDB's lock lets a
        // database be open only once.
        auto manager = makeManager();
        manager->add("live");
        manager->put("live", "k", R"({"v":1})");
        manager->add("tmp");
        manager->put("tmp", "k", R"({"v":2})");
        manager->hotSwap("tmp", "live");
        manager->add("other");
    }
    const auto entries = stateDocument().getArray();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2U);
    for (const auto& entry : *entries)
    {
        EXPECT_TRUE(entry.getInt64("/created"));
    }

    auto manager = makeManager();
    EXPECT_EQ(manager->get("live", "k")->getInt64("/v"), 2);
    EXPECT_TRUE(manager->exists("other"));
    EXPECT_FALSE(manager->exists("tmp"));
    // A swap moves no files, so after the restart "live" is still opened from the directory made
    // for "tmp".
    EXPECT_TRUE(listedPath("live").starts_with("tmp/"));
}

TEST_F(IocStateTest, MissingDirectoryLetsTheNameBeAddedAgain)
{
    {
        auto manager = makeManager();
        manager->add("a");
        manager->add("b");
    }
    // Deleted between two managers, so the saved state still lists "a" while its directory is
    // missing.
    fs::remove_all(root() / "a");

    auto manager = makeManager();
    // The name is dropped at start and not brought back as an empty database, which is what lets
    // the add below succeed.
    EXPECT_FALSE(manager->exists("a"));
    EXPECT_TRUE(manager->exists("b"));
    EXPECT_NO_THROW(manager->add("a"));
    EXPECT_TRUE(manager->exists("a"));
}

TEST_F(IocStateTest, UnusableStateDocuments)
{
    {
        auto manager = makeManager();
        manager->add("first");
        manager->add("last");
    }
    const auto first = listedPath("first");
    const auto last = listedPath("last");
    {
        // A real database outside the root, which a restore must not adopt.
        RocksDbPtr victim;
        // The database closes at the end of this block, so a held lock cannot be the reason a
        // manager does not adopt it.
        ASSERT_FALSE(openRocksDb((m_scratch / "victim").string(), true, victim));
    }

    struct Case
    {
        std::string document;
        std::vector<std::string> restored;
    };
    // The rows depend on their order. The object in the first restores nothing and also clears
    // nothing, so both directories survive it. The second restores "last", and the loop then
    // removes it, directory included; "first" survives because the refused "a/b" entry names its
    // path. That is why the third restores only "first": the directory of "last" is gone by then,
    // and the bad "mid" entry is not what stops it.
    const std::vector<Case> cases {
        {R"({"first":"x"})", {}},
        {R"([{"name":"first","instance_path":"../victim","created":1},)"
             R"({"name":"a/b","instance_path":")" + first + R"(","created":1},)"
             R"({"name":"last","instance_path":")" + last + R"(","created":1}])",
         {"last"}},
        {R"([{"name":"first","instance_path":")" + first + R"(","created":1},)"
             R"({"name":"mid","instance_path":"","created":1},)"
             R"({"name":"last","instance_path":")" + last + R"(","created":1}])",
         {"first"}},
    };
    for (const auto& [document, restored] : cases)
    {
        writeStateDocument(document);
        auto manager = makeManager();
        for (const auto* name : {"first", "last", "mid", "a/b"})
        {
            const bool expected = std::find(restored.begin(), restored.end(), name) != restored.end();
            EXPECT_EQ(manager->exists(name), expected) << name << " in " << document;
        }
        // Retiring what was restored never reaches outside the root.
        for (const auto& name : restored)
        {
            manager->remove(name);
        }
        EXPECT_TRUE(fs::exists(m_scratch / "victim"));
    }
}

TEST_F(IocStateTest, BadEntriesAreSkippedAndTheRestRestored)
{
    {
        auto manager = makeManager();
        manager->add("first");
        manager->add("last");
    }
    const auto first = listedPath("first");
    const auto last = listedPath("last");
    // Bad entries stand before and between the good ones, so a restore that stopped at the first
    // bad entry would lose "first" and "last".
    writeStateDocument(R"([{"name":"mid","instance_path":"","created":1},"junk",)"
                       R"({"name":"first","instance_path":")" + first + R"(","created":1},)"
                       R"({"name":"nocreated","instance_path":"x/1"},)"
                       R"({"name":"last","instance_path":")" + last + R"(","created":1}])");
    // The result is dropped on purpose: this empties the captured log, so the text taken below
    // comes from the second manager alone.
    taken();

    auto manager = makeManager();
    EXPECT_TRUE(manager->exists("first"));
    EXPECT_TRUE(manager->exists("last"));
    EXPECT_FALSE(manager->exists("mid"));
    const auto log = taken();
    EXPECT_NE(log.find(R"(Skipped saved state entry 0 ({"name":"mid","instance_path":"","created":1}): )"
                       "DBState::fromJson: instance_path field cannot be empty"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(R"(Skipped saved state entry 1 ("junk"))"), std::string::npos) << log;
    // Numbers are positions in the array, good entries included: "mid" is 0, "junk" 1, "first" 2,
    // and the entry without "created" is 3.
    EXPECT_NE(log.find("Skipped saved state entry 3"), std::string::npos) << log;
}

TEST_F(IocStateTest, NameBeingAddedIsNeverSavedWithoutItsDirectory)
{
    std::atomic<int> pathless {0};
    // Runs on whichever thread saves the state, hence the atomic counter. It is set before the
    // manager exists because assigning a std::function while another thread calls it is a data
    // race.
    m_store->afterWrite = [&](const json::Json& document)
    {
        const auto entries = document.getArray();
        for (std::size_t i = 0; entries && i < entries->size(); ++i)
        {
            if ((*entries)[i].getString("/instance_path").value_or("").empty())
            {
                ++pathless;
            }
        }
    };
    constexpr int names = 12;
    {
        auto manager = makeManager();
        std::atomic<bool> done {false};
        // Another thread saves the state all along, also while names are half added.
        std::thread saver(
            [&]
            {
                while (!done)
                {
                    // The add and the remove each save the full list, so a name half added by the
                    // loop below would show up in one of these documents with an empty path.
                    manager->add("churn");
                    manager->remove("churn");
                }
            });
        for (int i = 0; i < names; ++i)
        {
            manager->add("db" + std::to_string(i));
        }
        done = true;
        // The thread uses the manager through a reference, so it has to end before this block
        // destroys it.
        saver.join();
    }
    // The manager and its threads are gone, so nothing can be calling the function while it is
    // replaced.
    m_store->afterWrite = nullptr;
    EXPECT_EQ(pathless, 0);

    auto manager = makeManager();
    for (int i = 0; i < names; ++i)
    {
        // The restart shows the opposite risk is covered too: no name was lost from the document
        // while two threads were saving.
        EXPECT_TRUE(manager->exists("db" + std::to_string(i))) << i;
    }
}

TEST_F(IocStateTest, DirectoriesNoEntryNamesAreRemovedAtStart)
{
    {
        auto manager = makeManager();
        manager->add("kept");
        manager->put("kept", "k", "1");
        manager->add("broken");
    }
    const auto kept = root() / listedPath("kept");
    const auto broken = root() / listedPath("broken");
    // A bad entry still keeps the directory it names.
    const auto saved = stateDocument().getArray();
    ASSERT_TRUE(saved);
    std::string entries;
    for (const auto& entry : *saved)
    {
        auto changed = entry;
        if (entry.getString("/name") == "broken")
        {
            // Without "created" the entry cannot be restored, yet its instance_path can still be
            // read, and that is enough to keep the directory.
            changed.erase("/created");
        }
        entries += (entries.empty() ? "" : ",") + changed.str();
    }
    writeStateDocument("[" + entries + "]");
    // Two kinds of leftover: an extra instance beside a listed one, where only the extra may go,
    // and a name with no listed instance, which goes as a whole.
    fs::create_directories(root() / "kept" / "0badc0de");
    fs::create_directories(root() / "stray" / "01234567");
    { std::ofstream(root() / "note.txt") << "x"; }

    auto manager = makeManager();
    EXPECT_EQ(manager->get("kept", "k")->getInt64(), 1);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_FALSE(fs::exists(root() / "kept" / "0badc0de"));
    EXPECT_FALSE(fs::exists(root() / "stray"));
    EXPECT_TRUE(fs::exists(root() / "note.txt"));
}

TEST_F(IocStateTest, KillAfterAHotSwapSavedLeavesNoCopyBehind)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before this test makes a manager, since only the forking thread lives on in the child
    // and RocksDB's background threads would be missing there.
    const auto child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(ready[0]);
        auto manager = makeManager();
        manager->add("live");
        manager->put("live", "k", "1");
        manager->add("tmp");
        manager->put("tmp", "k", "2");
        // Set only now, so the saves of the two adds do not trigger it and the first call comes
        // from the swap.
        m_store->afterWrite = [&](const json::Json&)
        {
            // Stopped right after the swap's state save, before the old copy goes.
            const char byte = 'x';
            (void)!::write(ready[1], &byte, 1);
            ::pause();
        };
        manager->hotSwap("tmp", "live");
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // The byte arrives once the swapped state is written. If the child ended early, read would
    // answer 0, because the parent has closed its own write end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // SIGKILL runs no destructors, so the child cannot tidy up the old copy on its way out.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto listed = root() / listedPath("live");
    ASSERT_TRUE(listedPath("live").starts_with("tmp/"));
    // The starting point the restart has to deal with: the state already points to "tmp/", while
    // the replaced copy is still on disk.
    ASSERT_TRUE(fs::exists(root() / "live"));

    auto manager = makeManager();
    EXPECT_EQ(manager->get("live", "k")->getInt64(), 2);
    // No entry names the old directory any more, so the start removes it as a leftover.
    EXPECT_FALSE(fs::exists(root() / "live"));
    EXPECT_TRUE(fs::exists(listed));
}
} // namespace
