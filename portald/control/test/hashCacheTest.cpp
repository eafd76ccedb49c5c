// Tests of HashCache and MergedMgWatcher on a group tree: rewrites, renames, deletions,
// group folders coming and going, overflow rescans, group paths and hashes.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <portald/control/hashCache.hpp>
#include <portald/control/mergedMgWatcher.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

#include "controlTestSupport.hpp"

namespace portald::control
{
namespace
{
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a watcher and a hash cache over a real directory tree in a temporary directory, and checks
// which paths are reported, which path a group text maps to and which SHA-256 a file gets.
// GroupTree creates the two roots and points the config at them. WatcherTest adds two collectors
// that the watcher's callbacks fill and that the tests read by polling. Report counts add up over
// a test, so each step waits for one more than the step before. Tests that need cached values left
// alone call stop() on the cache first.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Rewrites the file in place. The stream closes on return, so the close that the watcher reacts to
// has happened before the caller goes on.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class GroupTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(shared);
        fs::create_directories(multigroups);
        config.sharedDir = shared;
        config.multigroupsDir = multigroups;
    }

    // Comes first because both paths below are built from it, and members are initialised in the
    // order they are declared.
    testsupport::TemporaryDirectory home {"hash-cache"};
    std::string shared {home / "shared"};
    std::string multigroups {home / "multigroups"};
    Config config;
};

// Reported paths, awaited from the watcher's thread.
class WatcherTest : public GroupTree
{
protected:
    std::unique_ptr<MergedMgWatcher> start()
    {
        // Both callbacks write into the fixture. The watcher belongs to the test body, so it is
        // destroyed before the collectors it fills. The 1 carries no meaning; only the number of
        // entries counts.
        return std::make_unique<MergedMgWatcher>(
            shared, multigroups, [this](const std::string& path) { reports.add(path); }, [this] { lost.add(1); });
    }

    // Waits until path has been reported count times in all.
    bool reported(const std::string& path, std::size_t count = 1)
    {
        // Outcomes::waitFor counts values whatever they are, so waiting for one path means polling
        // copies of the list and counting matches.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until)
        {
            const auto values = reports.values();
            if (static_cast<std::size_t>(std::count(values.begin(), values.end(), path)) >= count)
            {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    test::Outcomes<std::string> reports;
    test::Outcomes<int> lost;
};

TEST_F(WatcherTest, RewriteRenameAndDelete)
{
    fs::create_directories(shared + "/web");
    const auto merged = shared + "/web/merged.mg";
    auto watcher = start();
    writeFile(merged, "one");
    ASSERT_TRUE(reported(merged));
    writeFile(merged, "two");
    ASSERT_TRUE(reported(merged, 2));

    // Neither a write to another name nor a rename between other names may be reported. The rename
    // onto merged.mg further down must be, although nobody wrote to that name.
    writeFile(shared + "/web/other.tmp", "x");
    fs::rename(shared + "/web/other.tmp", shared + "/web/elsewhere");
    writeFile(shared + "/web/next.tmp", "three");
    fs::rename(shared + "/web/next.tmp", merged);
    ASSERT_TRUE(reported(merged, 3));

    fs::remove(merged);
    ASSERT_TRUE(reported(merged, 4));
    const auto values = reports.values();
    // reported() is content with four or more, while this asks for exactly four: two writes, one
    // rename onto the file and one removal.
    EXPECT_EQ(std::count(values.begin(), values.end(), merged), 4);
    EXPECT_THAT(values, ::testing::Each(merged));
}

TEST_F(WatcherTest, GroupDirectoriesComeAndGo)
{
    auto watcher = start();
    // A plain file directly under a root is not a group folder and must yield no report.
    writeFile(shared + "/plain-file", "x");
    fs::create_directories(multigroups + "/abcd");
    const auto merged = multigroups + "/abcd/merged.mg";
    // The folder's appearance alone is reported, under the path its merged.mg would have, before
    // that file exists.
    ASSERT_TRUE(reported(merged));
    writeFile(merged, "x");
    ASSERT_TRUE(reported(merged, 2));
    fs::remove_all(multigroups + "/abcd");
    ASSERT_TRUE(reported(merged, 3));
    EXPECT_THAT(reports.values(), ::testing::Each(merged));
}

TEST_F(WatcherTest, LateRootIsWatchedOnceItExists)
{
    fs::remove_all(shared);
    auto watcher = start();
    // Root and group folder appear almost together, so the folder may already be there when the
    // watcher first sees the root. It has to be reported all the same.
    fs::create_directories(shared + "/late");
    const auto merged = shared + "/late/merged.mg";
    ASSERT_TRUE(reported(merged));
    writeFile(merged, "x");
    ASSERT_TRUE(reported(merged, 2));
}

TEST_F(WatcherTest, FedOverflowForgetsAllAndRescans)
{
    auto watcher = start();
    fs::create_directories(shared + "/unseen");
    const auto merged = shared + "/unseen/merged.mg";
    ASSERT_TRUE(reported(merged));
    inotify_event overflow {};
    // An overflow record belongs to no watch, hence the descriptor -1, and it has no name, so the
    // struct alone is the whole buffer.
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    // Fed in on the test's own thread, so the callback for lost events has run by the time this
    // returns and the next line needs no wait.
    watcher->handleEvents(reinterpret_cast<const char*>(&overflow), sizeof(overflow));
    EXPECT_EQ(lost.values().size(), 1U);
    // Stopping twice, with the destructor still to come, must do no harm.
    watcher->stop();
    watcher->stop();
}

TEST_F(GroupTree, PathsOfGroups)
{
    HashCache cache(config);
    // One bad element spoils a whole list: in "a,.." the first name is fine, the second is not,
    // and the answer is the empty path.
    for (const std::string groups : {"", ".", "..", "a/b", "a,,b", ",a", "a b", "a,..", "a,b/c"})
    {
        EXPECT_EQ(cache.getMergedMgPath(groups), "") << groups;
    }
    // A single group keeps its own name under the shared root, while a list goes to the other root
    // under a folder named by a hash.
    EXPECT_EQ(cache.getMergedMgPath("web-01_x.y"), shared + "/web-01_x.y/merged.mg");
    const auto ab = cache.getMergedMgPath("a,b");
    // The first 16 bytes of SHA-256 of the text "a,b", in hex.
    EXPECT_EQ(ab, multigroups + "/1eb7c54d52831bbfe8942af0b1c56b74/merged.mg");
    // The list is hashed as written, so the order of its names matters.
    EXPECT_NE(ab, cache.getMergedMgPath("b,a"));
}

TEST_F(GroupTree, GroupNameTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    HashCache cache(config);
    std::string answers;
    for (const auto& name : names)
    {
        answers += !cache.getMergedMgPath(name).empty() ? '1' : '0';
    }
    // Read by position, the ones are "a", the name of 255 letters, the name with a backslash and
    // the list "a,b". The name of 256 letters is one too long.
    EXPECT_EQ(answers, "0001101000000010000");
}

TEST_F(GroupTree, FileHashesFollowTheFiles)
{
    HashCache cache(config);
    EXPECT_EQ(cache.getConfigHash(""), "");
    fs::create_directories(shared + "/web");
    const auto merged = cache.getMergedMgPath("web");
    // The empty answer for a missing file must not be remembered: the next hash is asked for right
    // after the write, without waiting for the watcher.
    EXPECT_EQ(cache.getConfigHash(merged), "");
    writeFile(merged, "");
    EXPECT_EQ(cache.getConfigHash(merged), kEmptySha256);
    writeFile(merged, "abc");
    // The watcher forgets the old hash soon after the close.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Until the report arrives the cache may still serve the digest of the empty file. The time
    // limit makes a lost report fail the check below instead of hanging the test.
    while (cache.getConfigHash(merged) != kAbcSha256 && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(cache.getConfigHash(merged), kAbcSha256);

    fs::remove(merged);
    const auto gone = std::chrono::steady_clock::now() + 5s;
    while (!cache.getConfigHash(merged).empty() && std::chrono::steady_clock::now() < gone)
    {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(cache.getConfigHash(merged), "");
}

// The hash is of what a download serves: a merged file that is a link, or a second name
// of another file, has none.
TEST_F(GroupTree, AMergedFileThatIsNotTheTreesOwnHasNoHash)
{
    HashCache cache(config);
    cache.stop();
    writeFile(home / "client.keys", "abc");
    writeFile(home / "merged.mg", "abc");
    fs::create_directories(shared + "/linked");
    fs::create_directories(shared + "/hard");
    // Here the folder is the link: through/merged.mg leads to the ordinary file in home. All three
    // targets exist and hold "abc", so an empty hash means refusal, not absence.
    fs::create_directory_symlink(home / "", shared + "/through");
    fs::create_symlink(home / "client.keys", shared + "/linked/merged.mg");
    fs::create_hard_link(home / "client.keys", shared + "/hard/merged.mg");
    for (const char* group : {"linked", "hard", "through"})
    {
        EXPECT_EQ(cache.getConfigHash(cache.getMergedMgPath(group)), "") << group;
    }
    // The counterpart: an ordinary file with the same content, in a folder of its own, does get
    // its hash.
    fs::create_directories(multigroups + "/0123456789abcdef0123456789abcdef");
    writeFile(multigroups + "/0123456789abcdef0123456789abcdef/merged.mg", "abc");
    EXPECT_EQ(cache.getConfigHash(multigroups + "/0123456789abcdef0123456789abcdef/merged.mg"), kAbcSha256);
}

TEST_F(GroupTree, WithoutReportsTheCachedHashStays)
{
    HashCache cache(config);
    cache.stop();
    fs::create_directories(shared + "/web");
    const auto merged = cache.getMergedMgPath("web");
    writeFile(merged, "");
    EXPECT_EQ(cache.getConfigHash(merged), kEmptySha256);
    writeFile(merged, "abc");
    // The file now holds "abc", but with no reports coming in the cache answers from memory.
    EXPECT_EQ(cache.getConfigHash(merged), kEmptySha256);
    cache.invalidateConfigHash(merged);
    EXPECT_EQ(cache.getConfigHash(merged), kAbcSha256);
    writeFile(merged, "");
    cache.invalidateAll();
    EXPECT_EQ(cache.getConfigHash(merged), kEmptySha256);
}

TEST_F(GroupTree, SettingsHash)
{
    config.clusterName = "undefined";
    // The limits enter the hashed text as compact JSON, so the expected digest depends on every
    // byte of it, key order included.
    config.limits = nlohmann::json::parse(R"({"fim":{"max":5}})");
    HashCache cache(config);
    const auto first = cache.getSettingsHash();
    // SHA-256 of {"cluster":{"name":"undefined"},"limits":{"fim":{"max":5}}}
    EXPECT_EQ(first, "545e6fe1723962535e34625574e90c9da04f5b1917d176e2b315dae89410d554");
    EXPECT_EQ(cache.getSettingsHash(), first);

    Config other = config;
    other.limits = nullptr;
    HashCache second(other);
    EXPECT_NE(second.getSettingsHash(), first);
}
} // namespace
} // namespace portald::control
