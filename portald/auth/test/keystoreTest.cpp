// Tests of Keystore on real client.keys files: line rules, reloads by rename, in-place
// rewrites and polling, a missing file, destruction during a reload.
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <portald/auth/keystore.hpp>

#include "testSupport.hpp"

using namespace portald::auth;

namespace
{
// 64 hex digits stand for 32 bytes; '5' gives 32 times 0x55.
std::string hexKey(char digit)
{
    return std::string(64, digit);
}

// Copies the bytes into a string so that EXPECT_EQ can compare and print them.
std::string keyBytes(const AgentKeyMatch& match)
{
    return std::string(reinterpret_cast<const char*>(match.key.data()), match.key.size());
}

class KeystoreTest : public ::testing::Test
{
protected:
    void SetUp() override { authtest::LogCapture::instance().clear(); }

    // Must stay above m_path, whose initializer calls it: members are initialized in the order of
    // their declaration.
    authtest::TempDir m_dir;
    std::string m_path {m_dir.file("client.keys")};
};
} // namespace

TEST_F(KeystoreTest, LinesOfTheKeyFile)
{
    // Nearly every line tries one rule. Comments, the blank line, the line with a leading blank
    // and names starting with '!' or '#' are passed over without being counted as skipped; bad
    // ids, keys, addresses, short lines and repeats are counted. The last line has no line feed
    // and must still be read.
    authtest::writeFile(m_path,
                        "# a comment\n"
                        " 005 leading-space any " + hexKey('5') + "\n"
                        "006 !removed any " + hexKey('6') + "\n"
                        "008 #removed any " + hexKey('8') + "\n"
                        "\n"
                        "007 seven any " + hexKey('7') + "\n"
                        "4294967295 top any " + hexKey('1') + "\n"
                        "4294967296 over any " + hexKey('1') + "\n"
                        "-1 minus any " + hexKey('1') + "\n"
                        "+1 plus any " + hexKey('1') + "\n"
                        "7a letters any " + hexKey('1') + "\n"
                        "011 upper any " + std::string(64, 'A') + "\n"
                        "012 short any " + std::string(63, 'a') + "\n"
                        "013 long any " + std::string(65, 'a') + "\n"
                        "014 badip 10.0.0.0/33 " + hexKey('e') + "\n"
                        "015 three fields\n"
                        "016 crlf 10.0.0.16 " + hexKey('f') + "\r\n"
                        "017 extra any " + hexKey('a') + " more fields\n"
                        "020 first 10.0.0.20 " + hexKey('2') + "\n"
                        "020 second any " + hexKey('3') + "\n"
                        "021 excluded !10.0.0.0/8 " + hexKey('4') + "\n"
                        "022 tab\tany\t" + hexKey('b') + "\n"
                        "023 nolf any " + hexKey('c'));
    // The file is loaded before the constructor returns, so the lookups below need no waiting. The
    // second argument is the poll interval in seconds.
    Keystore keystore(m_path, 1);

    struct Row
    {
        std::uint32_t id;
        std::string peer;
        bool present;
        char keyDigit; // 0: empty key
        bool allowed;
    };
    const Row rows[] = {
        {5, "10.0.0.1", false, 0, false},       {6, "10.0.0.1", false, 0, false},
        {8, "10.0.0.1", false, 0, false},       {7, "10.0.0.1", true, '7', true},
        {4294967295U, "::1", true, '1', true},  {1, "10.0.0.1", false, 0, false},
        {11, "10.0.0.1", true, 0, true},        {12, "10.0.0.1", true, 0, true},
        {13, "10.0.0.1", true, 0, true},        {14, "10.0.0.1", false, 0, false},
        {15, "10.0.0.1", false, 0, false},      {16, "10.0.0.16", true, 'f', true},
        {17, "10.0.0.1", true, 0, true},      {20, "10.0.0.20", true, '2', true},
        {20, "10.0.0.99", true, '2', false},    {21, "10.0.0.1", true, '4', false},
        {21, "192.168.0.1", true, '4', true},   {22, "10.0.0.1", true, 'b', true},
        {23, "10.0.0.1", true, 'c', true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "agent " << row.id << " from " << row.peer);
        const auto match = keystore.lookup(row.id, row.peer);
        ASSERT_EQ(match.has_value(), row.present);
        if (!row.present)
        {
            // There is no match to look into for an absent agent.
            continue;
        }
        if (row.keyDigit == 0)
        {
            EXPECT_TRUE(match->key.empty());
        }
        else
        {
            const std::string hex(64, row.keyDigit);
            std::string expected;
            for (std::size_t i = 0; i < 64; i += 2)
            {
                // Two digits make one byte: "77" becomes 0x77. The cast through int is needed for
                // values above 0x7F, such as 0xBB.
                expected.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            EXPECT_EQ(keyBytes(*match), expected);
        }
        // The address is judged even where the key is empty: agent 11 has no usable key and is
        // still reported as allowed.
        EXPECT_EQ(match->addressAllowed, row.allowed);
    }
    // 7, 4294967295, 16, 20, 21, 22 (split by tabs), 23
    EXPECT_EQ(keystore.agentsLoaded(), 7);
    // four ids, four keys (017's runs to the end of the line), one address, one short line, one repeated id
    EXPECT_EQ(keystore.entriesSkipped(), 11);
    EXPECT_TRUE(keystore.readable());
    // The load in the constructor counts as the first reload; the other tests build on this.
    EXPECT_EQ(keystore.reloadsTotal(), 1U);
    auto& log = authtest::LogCapture::instance();
    EXPECT_EQ(log.count("agent id 20 repeats an earlier line; skipping."), 1U);
    EXPECT_EQ(log.count("Loaded 7 agent key(s) from '" + m_path + "'."), 1U);
    EXPECT_EQ(log.count("the address '10.0.0.0/33' registered for agent 14 is not a valid address"), 1U);
}

// A rename puts a new inode under the old name, and an inotify watch stays with the old inode. The
// store therefore has to watch the path anew, or it would miss every later change until the poll.
TEST_F(KeystoreTest, RenameOverReArmsTheWatchAndReloads)
{
    authtest::writeFile(m_path, "001 one any " + hexKey('1') + "\n");
    Keystore keystore(m_path, 10);
    ASSERT_TRUE(keystore.lookup(1, "::1"));

    authtest::replaceFile(m_path, "002 two any " + hexKey('2') + "\n");
    // The reload runs on the watcher thread, so the test waits for its effect.
    ASSERT_TRUE(authtest::waitFor([&] { return keystore.lookup(2, "::1").has_value(); }));
    // The new table replaces the old one as a whole; agents missing from the new file do not
    // linger.
    EXPECT_FALSE(keystore.lookup(1, "::1"));
    EXPECT_EQ(keystore.reloadsTotal(), 2U);
    auto& log = authtest::LogCapture::instance();
    // Waited for as well, because the watcher may write this line after the new table is already
    // visible.
    EXPECT_TRUE(authtest::waitFor([&] { return log.count("client.keys watch re-armed after the file was replaced.") == 1; }));

    // The re-armed watch follows the next replacement too, well before the 10 s poll.
    authtest::replaceFile(m_path, "003 three any " + hexKey('3') + "\n");
    EXPECT_TRUE(authtest::waitFor([&] { return keystore.lookup(3, "::1").has_value(); }));
}

// Writing to the file wakes the watcher even if nothing in it changed; equal content must not
// count as a reload.
TEST_F(KeystoreTest, SameBytesRewrittenReloadNothing)
{
    const std::string content = "001 one any " + hexKey('1') + "\n";
    authtest::writeFile(m_path, content);
    Keystore keystore(m_path, 10);
    // In place and without truncating, so no reader can see anything but these bytes.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A short write would leave the test's premise unproven, so the full length is required.
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // Nothing visible is expected to happen, so there is no condition to wait for; the pause gives
    // the watcher time to react wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(keystore.reloadsTotal(), 1U);

    // A real change must still get through, which shows that the watcher was alive and not merely
    // silent. The total of 2 also rules out a late reload for the rewrite.
    authtest::replaceFile(m_path, content + "002 two any " + hexKey('2') + "\n");
    EXPECT_TRUE(authtest::waitFor([&] { return keystore.lookup(2, "::1").has_value(); }));
    EXPECT_EQ(keystore.reloadsTotal(), 2U);
}

// Every version has a unique header and shifts the agent lines by a few bytes,
// so a read that mixes two versions breaks a line and shows as a skipped entry
// or a missing agent.
TEST_F(KeystoreTest, WriterRewritingInPlaceNeverPublishesAMixedTable)
{
    constexpr int kAgents = 200;
    // Padding at the front and at the back adds up to six characters, so the versions have equal
    // length and an in-place write leaves no tail of the previous one. Version 8 has one 'x' in
    // front and five 'y' at the end, version 9 two and four.
    const auto version = [](int v)
    {
        std::ostringstream out;
        char header[32];
        std::snprintf(header, sizeof(header), "# version %08d ", v);
        out << header << std::string(static_cast<std::size_t>(v % 7), 'x') << "\n";
        for (int id = 1; id <= kAgents; ++id)
        {
            char line[128];
            std::snprintf(line, sizeof(line), "%03d agent-%03d any %s\n", id, id, std::string(64, 'a').c_str());
            out << line;
        }
        out << "#" << std::string(static_cast<std::size_t>(6 - v % 7), 'y') << "\n";
        return out.str();
    };
    authtest::writeFile(m_path, version(0));
    Keystore keystore(m_path, 1);
    // Sets the baseline: if the first version did not load whole, the samples below would prove
    // nothing.
    ASSERT_EQ(keystore.agentsLoaded(), kAgents);

    std::atomic<bool> stop {false};
    // From here to the join the main thread makes no ASSERT, because returning early would destroy
    // a joinable thread and terminate the program. The ASSERT inside the lambda leaves just the
    // lambda.
    std::thread writer(
        [&]
        {
            // Opened without O_TRUNC, so the file is never empty between two versions.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
            for (int v = 1; !stop.load(); ++v)
            {
                const auto text = version(v);
                // One write per version, in place: the file is mixed only while it runs.
                ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
            }
            ::close(fd);
        });
    // Longer than the poll interval of 1 s, so polling gets its turn besides the change events.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    bool mixed = false;
    while (std::chrono::steady_clock::now() < until)
    {
        // Once true it stays true, so a mixed table seen in a single sample is not lost when a
        // good one follows.
        mixed = mixed || keystore.entriesSkipped() != 0 || keystore.agentsLoaded() != kAgents;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Has to come before the join, since the writer's loop ends on this flag alone.
    stop = true;
    writer.join();
    EXPECT_FALSE(mixed);
    // Taken after the writer has ended, so that the wait below needs a further reload and not one
    // from the loop.
    const auto reloads = keystore.reloadsTotal();
    // A version number the writer does not come near in this time, so the content is new for the
    // store and must be loaded.
    authtest::replaceFile(m_path, version(1'000'000));
    ASSERT_TRUE(authtest::waitFor([&] { return keystore.reloadsTotal() > reloads; }));
    EXPECT_EQ(keystore.agentsLoaded(), kAgents);
    EXPECT_EQ(keystore.entriesSkipped(), 0);
}

// With inotify switched off, the poll is the one way to notice a change.
TEST_F(KeystoreTest, WithoutInotifyThePollFindsChanges)
{
    authtest::writeFile(m_path, "001 one any " + hexKey('1') + "\n");
    Keystore keystore(m_path, 1, SourceOptions {.useInotify = false});
    auto& log = authtest::LogCapture::instance();
    EXPECT_EQ(log.count("client.keys hot-reload falls back to the 1 s poll only."), 1U);
    authtest::writeFile(m_path, "002 two any " + hexKey('2') + "\n");
    // 2.5 s leaves room for two polls at an interval of 1 s, in case the first one falls on a
    // half-written file.
    EXPECT_TRUE(authtest::waitFor([&] { return keystore.lookup(2, "::1").has_value(); }, std::chrono::milliseconds(2500)));
}

// The destructor has to end the watcher thread, and how fast it can do so depends on how that
// thread sleeps.
TEST_F(KeystoreTest, DestructionReturnsWithinTheInterval)
{
    authtest::writeFile(m_path, "001 one any " + hexKey('1') + "\n");
    {
        // The interval of 10 s is far above the 500 ms allowed, so the thread must be woken and
        // not left to finish its sleep.
        auto keystore = std::make_unique<Keystore>(m_path, 10);
        const auto start = std::chrono::steady_clock::now();
        keystore.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    {
        // Without the stop event nothing can wake the thread, so destruction may take up to the
        // interval of 1 s; the limit of 1.6 s adds some slack.
        auto keystore = std::make_unique<Keystore>(m_path, 1, SourceOptions {.useInotify = false, .useStopEvent = false});
        const auto start = std::chrono::steady_clock::now();
        keystore.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
    }
    auto& log = authtest::LogCapture::instance();
    EXPECT_EQ(log.count("eventfd failed (errno="), 1U);
    // One line for each of the two stores, and both are present right after the resets, so the
    // destructor waits for the thread to finish.
    EXPECT_EQ(log.count("client.keys watcher thread stopped."), 2U);
}

// A reload that the watcher runs while the key store goes must still find
// its watcher: each round changes the file and destroys the store at once.
TEST_F(KeystoreTest, DestructionDuringAReloadIsSafe)
{
    auto& log = authtest::LogCapture::instance();
    std::string content = "001 one any " + hexKey('1') + "\n";
    // Many rounds, because the overlap of reload and destruction depends on timing and a single
    // try would often miss it.
    for (int round = 0; round < 200; ++round)
    {
        authtest::writeFile(m_path, content);
        Keystore keystore(m_path, 1);
        // The added line makes the bytes differ from those just loaded; with equal content there
        // would be nothing to reload.
        content += "# round " + std::to_string(round) + "\n";
        // The store is destroyed at the end of this pass of the loop, directly after the write,
        // while the watcher may be reacting to it.
        authtest::writeFile(m_path, content);
    }
    // Each store's watcher ended before its store was gone, none on an exception.
    EXPECT_EQ(log.count("client.keys watcher thread started"), 200U);
    EXPECT_EQ(log.count("client.keys watcher thread stopped."), 200U);
    EXPECT_EQ(log.count("stopped on"), 0U);
    // And none is left to reload a store that is gone, at its next poll or on a change.
    const auto reloads = log.count("Reloaded ");
    authtest::writeFile(m_path, content + "# after the last store\n");
    // Longer than the stores' 1 s interval, so a thread left behind would have polled at least
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(log.count("Reloaded "), reloads);
}

// A file that vanishes must not lock out agents already known, and a store started without a file
// must begin to work once the file appears.
TEST_F(KeystoreTest, MissingFileKeepsTheTableAndAMissingStartWaitsForIt)
{
    authtest::writeFile(m_path, "001 one any " + hexKey('1') + "\n");
    {
        Keystore keystore(m_path, 1);
        ::unlink(m_path.c_str());
        // Covers at least one poll while the file is gone, so what follows describes the store
        // after it had the chance to notice.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_TRUE(keystore.lookup(1, "::1"));
        EXPECT_TRUE(keystore.readable());
        // The absence of a file that was read before is not counted as a failed reload, unlike its
        // absence at startup below.
        EXPECT_EQ(keystore.reloadFailuresTotal(), 0U);
    }

    const std::string late = m_dir.file("late.keys");
    // A missing file does not make the constructor throw; the store starts unreadable, with one
    // failure counted.
    Keystore keystore(late, 1);
    EXPECT_FALSE(keystore.readable());
    EXPECT_EQ(keystore.reloadFailuresTotal(), 1U);
    // errno 2 is ENOENT on Linux: the file does not exist.
    EXPECT_EQ(authtest::LogCapture::instance().count("Could not read '" + late + "' at startup (errno=2)"), 1U);
    authtest::writeFile(late, "009 nine any " + hexKey('9') + "\n");
    EXPECT_TRUE(authtest::waitFor([&] { return keystore.lookup(9, "::1").has_value(); }, std::chrono::milliseconds(2500)));
    EXPECT_TRUE(keystore.readable());
}
