// Tests of the one reading of the internal-options file: its lines, its
// comments, and every problem named with the file and the line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <options_file/optionsFile.hpp>
#include <testkit/temporaryDirectory.hpp>

namespace
{
// One input text with the exact reading expected of it. Both lists are compared as vectors, so
// order counts as well as content.
struct LinesCase
{
    const char* text;
    // The test joins section and option with a dot again, so "verdictd.a.b" shows that both dots
    // survive, not which of them divides the two.
    std::vector<std::pair<std::string, std::string>> lines; // "section.option", value
    // Each is the message without the leading path, which changes with the temporary directory.
    std::vector<std::string> problems;
};

class OptionsFileLines : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(OptionsFileLines, ReadsEveryLineByOneRule)
{
    testkit::TemporaryDirectory dir;
    const auto path = dir.write("options.conf", GetParam().text).string();
    ::chmod(path.c_str(), 0640);
    // The expected owner is the user running the test, so it needs no root.
    const auto reading = options_file::read(path, ::geteuid());
    // Faulty lines do not change the status: the cases that expect problems expect Read too, with
    // the good lines kept.
    ASSERT_EQ(reading.status, options_file::Status::Read);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : reading.lines)
    {
        lines.emplace_back(line.section + "." + line.option, line.value);
    }
    EXPECT_EQ(lines, GetParam().lines);
    std::vector<std::string> problems;
    for (const auto& problem : reading.problems)
    {
        problems.push_back(problem.substr(path.size()));
    }
    EXPECT_EQ(problems, GetParam().problems);
}

// In the third case the "#" is found before quotes are looked at: 'x # y' is cut to 'x, whose lone
// quote stays, while the complete pair around "q" is removed. "key=1.5" is a problem because its
// dot stands after the "=", so no section is named. The last case keeps a control byte raw in a
// value but expects it escaped when a problem quotes the line.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    OptionsFileLines,
    ::testing::Values(
        LinesCase {" portald.debug = 2 \r\n", {{"portald.debug", "2"}}, {}},
        LinesCase {"# a comment\n   # an indented one\n\nverdictd.a.b=x\n", {{"verdictd.a.b", "x"}}, {}},
        // Comments have one rule: an unescaped "#" ends the value for every daemon.
        LinesCase {"kelto_db.worker_pool_size=4 # four\nv.url=a\\#b\nv.q='x # y'\nv.d=\"q\"\n",
                   {{"kelto_db.worker_pool_size", "4"}, {"v.url", "a#b"}, {"v.q", "'x"}, {"v.d", "q"}},
                   {}},
        // The first line stays; the second is named with both lines.
        LinesCase {"kelto_db.worker_pool_size=4\n\nkelto_db.worker_pool_size=99\n",
                   {{"kelto_db.worker_pool_size", "4"}},
                   {", line 3: 'kelto_db.worker_pool_size' is set again; line 1 sets it first"}},
        LinesCase {"verdictd.x=1\nno equals here\nkey=1.5\n",
                   {{"verdictd.x", "1"}},
                   {", line 2: 'no equals here' is not section.option=value",
                    ", line 3: 'key=1.5' is not section.option=value"}},
        LinesCase {"v.x=\x01\nbad\x1b[31m\n", {{"v.x", "\x01"}}, {", line 2: 'bad\\x1b[31m' is not section.option=value"}}));

TEST(OptionsFile, RefusesWhatAnotherUserCouldHaveWritten)
{
    testkit::TemporaryDirectory dir;
    const auto path = dir.write("options.conf", "portald.debug=2\n").string();
    // Refusal means all of this together: the status, no lines handed out, and exactly one problem
    // that names the path.
    const auto refused = [&](uid_t owner)
    {
        const auto reading = options_file::read(path, owner);
        return reading.status == options_file::Status::Refused && reading.lines.empty() && reading.problems.size() == 1
               && reading.problems[0].find(path + ": it must be a lone regular file owned by root") != std::string::npos;
    };
    ::chmod(path.c_str(), 0600);
    EXPECT_FALSE(refused(::geteuid()));
    ::chmod(path.c_str(), 0664);
    // 0664 lets the group write and 0646 lets others write; either bit alone is enough.
    EXPECT_TRUE(refused(::geteuid()));
    ::chmod(path.c_str(), 0646);
    EXPECT_TRUE(refused(::geteuid()));
    ::chmod(path.c_str(), 0644);
    const auto link = dir.file("link.conf");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // The mode is back at 0644, so the link itself is what stops this reading, and the status is
    // Unopened rather than Refused.
    const auto linked = options_file::read(link, ::geteuid());
    EXPECT_EQ(linked.status, options_file::Status::Unopened);
    ASSERT_EQ(linked.problems.size(), 1U);
    EXPECT_EQ(linked.problems[0].rfind("Cannot open configuration file: " + link + ": ", 0), 0U);
    const auto second = dir.file("second.conf");
    ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
    // Owner and mode are fine here; the second hard link makes the file no longer a lone one.
    EXPECT_TRUE(refused(::geteuid()));
    ::unlink(second.c_str());
    // Giving the file to another user takes root. The same file is then refused for owner 0 and
    // read for owner 1, so the argument decides, not the user of the process.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::chown(path.c_str(), 1, 1), 0);
        EXPECT_TRUE(refused(0));
        EXPECT_FALSE(refused(1));
    }
}

TEST(OptionsFile, AMissingFileIsNoProblem)
{
    testkit::TemporaryDirectory dir;
    const auto reading = options_file::read(dir.file("none.conf"), ::geteuid());
    EXPECT_EQ(reading.status, options_file::Status::Missing);
    EXPECT_TRUE(reading.problems.empty());
}
} // namespace
