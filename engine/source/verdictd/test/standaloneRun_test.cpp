// Tests of the built engine in standalone mode: test mode, start and stop on signals,
// debug levels, the open-file limit and an unknown log level.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engineHome.hpp"
#include "engineProcess.hpp"

namespace
{
using verdictd::test::EngineProcess;
using verdictd::test::Launch;
using verdictd::test::runToEnd;

// Runs the built engine in standalone mode in a fresh temporary home and judges it by exit status,
// output and open-file limit. Tests adjust the Launch from the fixture, then either run it to its
// end or wait for the start message, look at the live process and stop it with a signal. The
// helper here counts matches that do not overlap, for a message that must appear exactly once.
size_t count(const std::string& text, const std::string& part)
{
    size_t found = 0;
    // Moves on by the length of the part, so "aa" is found twice in "aaaa". The part must not be
    // empty, or the search would stay in place for ever.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++found;
    }
    return found;
}

class StandaloneRunTest : public ::testing::Test
{
protected:
    void SetUp() override { verdictd::test::prepareEngineHome(m_dir.path()); }

    Launch launch(std::vector<std::string> arguments) const
    {
        auto environment = verdictd::test::quietStartEnvironment();
        environment["KELTO_ENGINE_STANDALONE"] = "true";
        return {std::move(arguments), environment, {}, {}, m_dir.path()};
    }

    manager_config::test::TempDir m_dir;
};

TEST_F(StandaloneRunTest, TestModeReadsNothing)
{
    // Values that would stop any start-up that read them.
    auto test = launch({"-t"});
    // Replaces the whole environment instead of adding to it, so the quiet-start settings are gone
    // too.
    test.environment = {{"KELTO_ENGINE_STANDALONE", "TRUE"},
                        {"KELTO_STANDALONE_LOG_LEVEL", "loud"},
                        {"KELTO_LOG_LEVEL", "many"}};
    auto outcome = runToEnd(test);
    EXPECT_EQ(outcome.status, 0);
    // Joined so that a single comparison requires both streams to be empty.
    EXPECT_EQ(outcome.out + outcome.err, "");
    for (const char* folder : {"logs", "data/kvdb-ioc", "queue/sockets"})
    {
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.path() / folder)) << folder;
    }
}

TEST_F(StandaloneRunTest, StartsAndStopsOnSignals)
{
    for (const int signal : {SIGTERM, SIGINT})
    {
        manager_config::test::TempDir scratch;
        EngineProcess engine(launch({"-f"}), scratch.path());
        ASSERT_TRUE(engine.waitFor("Engine started in standalone mode")) << engine.output();
        EXPECT_NE(engine.output().find("info: Logging initialized in standalone mode with rotation enabled"),
                  std::string::npos);
        // A peer closing a socket early must not end the engine.
        kill(engine.pid(), SIGPIPE);
        EXPECT_EQ(engine.stop(signal), 0) << signal;
        const auto output = engine.output();
        // Counted and not just found, so that a shutdown announced twice fails as well.
        EXPECT_EQ(count(output, "Shutdown requested (signal: " + std::to_string(signal) + "), stopping the engine"),
                  1u)
            << output;
    }
}

TEST_F(StandaloneRunTest, EachDebugOptionRaisesTheLevel)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* level;
    };
    // The level follows the number of d's over all arguments, joined or apart: one gives debug,
    // two give trace, even with "-f" between them.
    const Case cases[] = {
        {{"-f", "-d"}, "debug"},
        {{"-fdd"}, "trace"},
        {{"-d", "-f", "-d"}, "trace"},
    };
    for (const auto& c : cases)
    {
        auto quiet = launch(c.arguments);
        // The quietest setting used here: the options must win over the environment, or the
        // awaited start message would not be printed.
        quiet.environment["KELTO_STANDALONE_LOG_LEVEL"] = "error";
        manager_config::test::TempDir scratch;
        EngineProcess engine(quiet, scratch.path());
        ASSERT_TRUE(engine.waitFor("Engine started in standalone mode")) << engine.output();
        EXPECT_EQ(engine.stop(SIGTERM), 0);
        EXPECT_NE(engine.output().find(std::string("Changed log level to '") + c.level + "'"), std::string::npos)
            << c.level << ": " << engine.output();
    }
}

TEST_F(StandaloneRunTest, RaisesTheSoftOpenFileLimit)
{
    struct Case
    {
        rlim_t soft;
        rlim_t hard;
        unsigned long long expected;
        bool warned;
    };
    // Only lowered here: raising the hard limit may be refused even to root.
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < 8192)
    {
        GTEST_SKIP() << "needs a hard limit of at least 8192 open files";
    }
    // Soft, hard, expected, warned. A hard limit of 4096 caps the rise and brings the warning; a
    // high one lets 1024 rise to 8192; a soft limit already at the hard one must stay and not be
    // lowered to 8192.
    const Case cases[] = {
        {1024, 4096, 4096, true},
        {1024, own.rlim_max, 8192, false},
        {own.rlim_max, own.rlim_max, own.rlim_max, false},
    };
    for (const auto& c : cases)
    {
        auto limited = launch({"-f"});
        limited.openFiles = rlimit {c.soft, c.hard};
        manager_config::test::TempDir scratch;
        EngineProcess engine(limited, scratch.path());
        ASSERT_TRUE(engine.waitFor("Engine started in standalone mode")) << engine.output();
        EXPECT_EQ(verdictd::test::softOpenFileLimit(engine.pid()), c.expected) << c.soft << "/" << c.hard;
        EXPECT_EQ(engine.stop(SIGTERM), 0);
        const std::string warning =
            "File descriptor limit is " + std::to_string(c.hard) + ", below the 8192 requested by the engine.";
        // Compares two truth values, so a warning that should not be there fails just as a missing
        // one does.
        EXPECT_EQ(engine.output().find(warning) != std::string::npos, c.warned) << engine.output();
    }
}

// "Info" differs from a usual level name only by its capital, so the names are case-sensitive. The
// whole of standard error is compared: nothing else may be printed before the engine gives up.
TEST_F(StandaloneRunTest, UnknownLogLevelStopsTheStart)
{
    auto wrong = launch({"-f"});
    wrong.environment["KELTO_STANDALONE_LOG_LEVEL"] = "Info";
    auto outcome = runToEnd(wrong);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error loading configuration: Invalid log level: 'Info'\n");
}
} // namespace
