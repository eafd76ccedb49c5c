// Tests of the command line: options, and help, version and usage errors of the built engine.
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <verdictd/commandLine.hpp>

#include "engineProcess.hpp"

namespace
{
using verdictd::CommandLine;
using verdictd::test::runToEnd;
using verdictd::test::withArguments;

std::variant<CommandLine, int> parse(std::vector<std::string> arguments, std::string* out = nullptr)
{
    std::vector<char*> argv {const_cast<char*>("verdictd")};
    for (auto& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::ostringstream outStream;
    std::ostringstream errStream;
    auto parsed = verdictd::parseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), outStream, errStream);
    if (out != nullptr)
    {
        *out = outStream.str();
    }
    return parsed;
}

TEST(CommandLineTest, Options)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool foreground;
        bool test;
        int debugCount;
    };
    const Case cases[] = {
        {{}, false, false, 0},
        {{"-f"}, true, false, 0},
        {{"-t"}, false, true, 0},
        {{"-fd"}, true, false, 1},
        {{"-d", "-d"}, false, false, 2},
        {{"-ddd", "-t"}, false, true, 3},
        // Parsing stops at the first argument that is not an option.
        {{"-f", "extra", "-d"}, true, false, 0},
    };
    for (const auto& c : cases)
    {
        const auto parsed = parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << ::testing::PrintToString(c.arguments);
        const auto& line = std::get<CommandLine>(parsed);
        EXPECT_EQ(line.foreground, c.foreground) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(line.test, c.test) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(line.debugCount, c.debugCount) << ::testing::PrintToString(c.arguments);
    }
    // Options after -h are never seen.
    std::string out;
    EXPECT_EQ(std::get<int>(parse({"-d", "-h", "-x"}, &out)), 0);
    EXPECT_EQ(out, verdictd::usageText("verdictd"));
}

TEST(EngineCommandLineTest, HelpVersionAndUsageErrors)
{
    const std::string usage = "Usage: " KELTO_VERDICTD " [options]\n"
                              "Options:\n"
                              "  -f    Run in foreground (do not daemonize)\n"
                              "  -t    Test configuration\n"
                              "  -d    Run in debug mode. This option may be repeated to increase the verbosity of "
                              "the debug messages.\n"
                              "  -h    Show this help message and exit\n"
                              "  -V    Print the version and exit\n";
    const std::string banner = " \nKelto v" KELTO_VERSION " - Kelto Inc.\n \n";

    auto help = runToEnd(withArguments({"-h"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");

    auto helpFirst = runToEnd(withArguments({"-h", "-x"}));
    EXPECT_EQ(helpFirst.status, 0);
    EXPECT_EQ(helpFirst.out, usage);
    EXPECT_EQ(helpFirst.err, "");

    auto unknownFirst = runToEnd(withArguments({"-x", "-h"}));
    EXPECT_EQ(unknownFirst.status, 1);
    EXPECT_EQ(unknownFirst.out, "");
    EXPECT_NE(unknownFirst.err.find(usage), std::string::npos) << unknownFirst.err;

    auto version = runToEnd(withArguments({"-f", "-V"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "");
    EXPECT_EQ(version.err, banner);
}
} // namespace
