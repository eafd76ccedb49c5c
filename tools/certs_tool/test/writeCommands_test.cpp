// Tests of the add and remove commands: lines, owner and mode, lock files, concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "certsHome.hpp"

namespace manager_certs::test
{
namespace
{
namespace pt = portald::testsupport;

// Runs the tool's write commands against a prepared home, compares exit status and both output
// streams, then reads the bundle back to see what was stored. The first test is a chain in which
// add, prune, remove and stamp work on one bundle, so its steps cannot be reordered. The others
// cover refused lock files and two writers racing while a reader watches. Setting foreign owners
// with chown needs root privileges.
int64_t generationOf(const std::filesystem::path& bundle)
{
    auto parsed = ca_bundle::parseBundle(readAll(bundle));
    return parsed.publication ? parsed.publication->generation : -1;
}

// Returns the names rather than a yes or no. An empty list after a run means the writers left no
// working file beside the bundle.
std::vector<std::string> temporariesIn(const std::filesystem::path& directory)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
    {
        if (entry.path().filename().string().find(".tmp.") != std::string::npos)
        {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

TEST(CertsWriteCommands, PrintTheirLinesAndKeepOwnerAndMode)
{
    CertsHome home;
    pt::Certificate expired = makeCa("expired", -30);
    pt::Certificate second = makeCa("second");
    pt::Certificate third = makeCa("third");
    // Certificate counts through this test: 2 at the start, 4 after add, 3 after prune-expired, 2
    // after remove, and so 2 in the stamp line.
    home.publish(pt::certificateList({&home.root, &expired}), 1000);
    ASSERT_EQ(::chown(home.bundle().c_str(), 1234, 5678), 0);
    // Set after the owner, because chown may clear the set-group-ID bit that is part of this mode.
    ASSERT_EQ(::chmod(home.bundle().c_str(), 02640), 0);

    pt::writeFile(home.home() / "add.pem", second.pem() + third.pem());
    ToolRun added = runTool(home.args({"add", "add.pem"}), std::nullopt, home.home());
    ASSERT_EQ(added.status, 0) << added.err;
    // The generation comes from the real clock here, so the pattern accepts any digits.
    EXPECT_TRUE(std::regex_match(added.out, std::regex("added 2 certificate\\(s\\); published generation [0-9]+\n")))
        << added.out;

    // Both certificates of the file are in the bundle by now; the error names the first one in the
    // file.
    ToolRun duplicate = runTool(home.args({"add", (home.home() / "add.pem").string()}));
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_EQ(duplicate.err, "kelto-manager-certs: add: " + ca_bundle::identityOf(second.get()) +
                                 ": duplicate of an existing certificate\n");

    ToolRun pruned = runTool(home.args({"prune-expired"}));
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_TRUE(std::regex_match(pruned.out, std::regex("pruned 1 certificate\\(s\\); published generation [0-9]+\n")));
    // Having nothing to prune is a normal result, reported on standard output with no error text.
    ToolRun nothing = runTool(home.args({"prune-expired"}));
    EXPECT_EQ(nothing.out, "nothing to prune\n");
    EXPECT_EQ(nothing.err, "");

    const std::string thirdIdentity = ca_bundle::identityOf(third.get());
    ToolRun removed = runTool(home.args({"remove", thirdIdentity}));
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(std::regex_match(removed.out, std::regex("removed 1 certificate\\(s\\); published generation [0-9]+\n")));
    ToolRun absent = runTool(home.args({"remove", thirdIdentity}));
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "kelto-manager-certs: remove: identity " + thirdIdentity + " not found in bundle\n");

    // Read before stamping so the comparison can be strict: the generation must grow even when
    // both commands run within the same second.
    const int64_t before = generationOf(home.bundle());
    ToolRun stamped = runTool(home.args({"stamp"}));
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_TRUE(std::regex_match(stamped.out, std::regex("stamped 2 certificate\\(s\\); published generation [0-9]+\n")));
    EXPECT_GT(generationOf(home.bundle()), before);

    struct stat status {};
    ASSERT_EQ(::stat(home.bundle().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234U);
    EXPECT_EQ(status.st_gid, 5678U);
    // The mask keeps the permission and set-ID bits and drops the file type.
    EXPECT_EQ(status.st_mode & 07777, 02640U);
    EXPECT_TRUE(temporariesIn(home.bundle().parent_path()).empty());
    ToolRun check = runTool(home.args({"check"}));
    EXPECT_EQ(check.status, 0) << check.err;
}

TEST(CertsWriteCommands, RefuseUnsafeLockFiles)
{
    CertsHome home;
    home.publish(pt::certificateList({&home.root}), 1000);
    const std::string original = readAll(home.bundle());
    const std::filesystem::path lock = home.bundle().string() + ".lock";

    // The link's target does not exist. Opening the lock through the link with creation enabled
    // would create it, which the last check of this test rules out.
    std::filesystem::create_symlink(home.home() / "elsewhere", lock);
    ToolRun symlinked = runTool(home.args({"stamp"}));
    EXPECT_EQ(symlinked.status, 2);
    EXPECT_EQ(symlinked.err, "kelto-manager-certs: stamp: lock path is a symlink: " + lock.string() + "\n");
    // Removes the link itself; otherwise writing the lock file below would follow it and create
    // the target.
    std::filesystem::remove(lock);

    pt::writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), nobodyUid(), 0), 0);
    ToolRun foreign = runTool(home.args({"stamp"}));
    EXPECT_EQ(foreign.status, 2);
    EXPECT_EQ(foreign.err,
              "kelto-manager-certs: stamp: lock file at " + lock.string() + " is not a root-owned regular file\n");
    EXPECT_EQ(readAll(home.bundle()), original);
    EXPECT_FALSE(std::filesystem::exists(home.home() / "elsewhere"));
}

TEST(CertsWriteCommands, ConcurrentWritersAndAReader)
{
    CertsHome home;
    home.publish(pt::certificateList({&home.root}), 1000);
    std::atomic<bool> done {false};
    std::atomic<int> badReads {0};
    // Needs no lock: the reader thread alone uses it until join(), and the checks come after.
    std::vector<int64_t> seen;
    std::thread reader(
        [&]
        {
            while (!done)
            {
                auto parsed = ca_bundle::parseBundle(readAll(home.bundle()));
                // Recomputes the digest of the certificates read, so a mix of old and new content
                // counts as a bad read even if it parses.
                bool matching = parsed.wellFormed && parsed.publication &&
                                parsed.publication->contentSha256 == ca_bundle::contentSha256(parsed.certificates);
                if (!matching)
                {
                    ++badReads;
                    // Skips the rest, since publication may be empty here.
                    continue;
                }
                if (seen.empty() || seen.back() != parsed.publication->generation)
                {
                    seen.push_back(parsed.publication->generation);
                }
            }
        });
    ToolRun first;
    ToolRun second;
    std::thread one([&] { first = runTool(home.args({"stamp"})); });
    std::thread two([&] { second = runTool(home.args({"stamp"})); });
    one.join();
    two.join();
    // Set after both writers have ended, so the reader covers their whole run.
    done = true;
    reader.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(badReads, 0);
    // Up to three generations can appear: 1000 and one per writer. Two are enough, as the reader
    // may miss a short-lived one.
    ASSERT_GE(seen.size(), 2U);
    for (std::size_t i = 1; i < seen.size(); ++i)
    {
        EXPECT_LT(seen[i - 1], seen[i]);
    }
    // The output contains the generation, so equal lines would mean both writers published the
    // same one.
    EXPECT_NE(first.out, second.out);
    EXPECT_TRUE(temporariesIn(home.bundle().parent_path()).empty());
}
} // namespace
} // namespace manager_certs::test
