// Tests of the option registry's log lines: the source named for each read, and the loader's
// line numbers and refusals.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <base/logging/managerLog.hpp>
#include <conf/conf.hpp>
#include <testutils/logCapture.hpp>

#include "confFixture.hpp"

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace
{
// Captures the standard-error copy with debug lines on.
class LogCapture : public testutils::LogCapture
{
protected:
    // The base class sets up the capture before debug lines are turned on.
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        base::logging::setDebugLevel(1);
    }

    // Undoes the steps in reverse order. The level is set through a free function and outlives the
    // fixture, so leaving it at 1 would let debug lines into later tests.
    void TearDown() override
    {
        base::logging::setDebugLevel(0);
        testutils::LogCapture::TearDown();
    }
};
} // namespace

TEST_F(LogCapture, ResolveNamesTheSourceOfEachRead)
{
    conf::test::EnvGuard env;
    env.unset("KELTO_T_TEXT");
    env.unset("KELTO_T_LIST");
    auto conf = conf::test::makeConf({{"verdictd.t_num", "seven"}});
    conf.addUnit<std::string>("verdictd.t_text", "KELTO_T_TEXT", "");
    conf.addUnit<conf::OptionList>("verdictd.t_list", "KELTO_T_LIST", {});
    conf.addUnit<int>("verdictd.t_num", "KELTO_T_NUM", 3);

    // Reading works before load() too, and an empty text is logged as '<empty>' so that the line
    // does not end in bare quotes.
    conf.get<std::string>("verdictd.t_text");
    EXPECT_THAT(taken(), HasSubstr("[Config] Using configuration key 'verdictd.t_text' from default: '<empty>'"));

    env.set("KELTO_T_LIST", "a,b");
    conf.get<conf::OptionList>("verdictd.t_list");
    EXPECT_THAT(taken(),
                HasSubstr("[Config] Using configuration key 'verdictd.t_list' from environment variable "
                          "'KELTO_T_LIST': 'a,b'"));

    // The file's "seven" is no int, so load() throws, but the value stays available to the reads
    // below. The next call to taken() discards what was logged so far, so that later checks see
    // only the lines of their own read.
    EXPECT_THROW(conf.load(), std::runtime_error);
    taken();
    // Set after load(), so the bad text first meets the read itself. That one get tries the
    // variable, then the file, then the default 3, and logs a line for each step.
    env.set("KELTO_T_NUM", "x");
    conf.get<int>("verdictd.t_num");
    const auto lines = taken();
    // The text of the caught exception is embedded together with its own full stop, hence the two
    // stops in a row. These strings match literally, so rewording either part means changing them
    // here.
    EXPECT_THAT(lines,
                HasSubstr("[Config] Failed to retrieve or convert environment variable for key 'verdictd.t_num': "
                          "Invalid number value for environment variable 'KELTO_T_NUM' (value: 'x')..  Falling back "
                          "to file or default value."));
    EXPECT_THAT(lines,
                HasSubstr("[Config] Failed to convert value 'seven' for key 'verdictd.t_num': Invalid configuration "
                          "type for key 'verdictd.t_num'. Expected an integer from -2147483648 to 2147483647, got "
                          "'seven'.. Using default value"));
    EXPECT_THAT(lines, HasSubstr("[Config] Using configuration key 'verdictd.t_num' from default: '3'"));

    // An unknown key is reported by the exception alone; the log must stay empty.
    EXPECT_THROW(conf.get<int>("verdictd.unknown"), std::runtime_error);
    EXPECT_EQ(taken(), "");
}

TEST_F(LogCapture, LoaderReportsLineNumbersAndRefusals)
{
    // The process id keeps test runs that happen at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("conf-log-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "options.conf";

    // Nothing has been written under this name yet, so the system's own reason for the failed open
    // is expected at the end of the line.
    conf::FileLoader(path).load();
    EXPECT_THAT(taken(),
                HasSubstr("Failed to load configuration: Cannot open configuration file: " + path.string()
                          + ": No such file or directory"));

    std::ofstream(path) << "# header\n   # indented comment\n\nverdictd.x=1\nnodot=1\ndebug=1.5\nother.y=2\n";
    fs::permissions(path, fs::perms(0600));
    conf::FileLoader(path).load();
    const auto lines = taken();
    // The file, the line and its text: the same words every daemon logs.
    EXPECT_THAT(lines, HasSubstr(path.string() + ", line 5: 'nodot=1' is not section.option=value"));
    EXPECT_THAT(lines, HasSubstr(path.string() + ", line 6: 'debug=1.5' is not section.option=value"));
    EXPECT_THAT(lines, Not(HasSubstr("line 7")));

    fs::permissions(path, fs::perms(0660));
    conf::FileLoader(path).load();
    EXPECT_THAT(taken(),
                HasSubstr("Ignoring configuration file " + path.string()
                          + ": it must be a lone regular file owned by root, not writable by group or others"));

    // The file behind the link is still writable by its group, yet the message is about opening:
    // the link is refused before owner and mode are looked at. The expected text stops at the
    // colon and leaves the system's reason open.
    fs::create_symlink(path, dir / "link.conf");
    conf::FileLoader(dir / "link.conf").load();
    EXPECT_THAT(taken(), HasSubstr("Cannot open configuration file: " + (dir / "link.conf").string() + ": "));
    // Failed EXPECT checks do not leave the test, so the directory is removed even when one of
    // them fails.
    fs::remove_all(dir);
}
