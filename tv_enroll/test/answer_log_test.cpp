// The file of answers given again after a restart: what was appended is read
// back in order, a line torn by a crash stays a line of its own and so do those
// appended after it, the file has client.keys' protection, and dead lines are
// rewritten away.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <tv_enroll/answers/answer_log.h>

#include "enroll_home.h"

namespace
{
using AnswerLogTest = EnrollHomeTest;

TEST_F(AnswerLogTest, AppendedLinesAreReadBackAfterARestart)
{
    AnswerLog log("answers");
    ASSERT_TRUE(log.append(R"({"n":1})"));
    ASSERT_TRUE(log.append(R"({"n":2})"));
    EXPECT_TRUE(log.sync());
    struct stat st;
    ASSERT_EQ(stat("answers", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A crash in the middle of a write leaves a torn line; the next start reads it as one.
    writeFile(m_dir / "answers", readFile(m_dir / "answers") + R"({"n":)");
    AnswerLog restarted("answers");
    EXPECT_EQ(restarted.read(), (std::vector<std::string> {R"({"n":1})", R"({"n":2})", R"({"n":)"}));
}

// A full disk cut a record short: those appended after it stand on lines of their
// own, so the next start reads them whole and drops only the cut one.
TEST_F(AnswerLogTest, LinesAppendedAfterACutOneAreReadWholeAfterARestart)
{
    AnswerLog log("answers");
    ASSERT_TRUE(log.append(R"({"n":1})"));
    writeFile(m_dir / "answers", readFile(m_dir / "answers") + R"({"n":)");
    ASSERT_TRUE(log.append(R"({"n":2})"));
    ASSERT_TRUE(log.append(R"({"n":3})"));
    AnswerLog restarted("answers");
    EXPECT_EQ(restarted.read(), (std::vector<std::string> {R"({"n":1})", R"({"n":)", R"({"n":2})", R"({"n":3})"}));
}

TEST_F(AnswerLogTest, DeadLinesAreRewrittenAwayWhenTheyPileUp)
{
    AnswerLog log("answers");
    size_t appended = 0;
    while (!log.due(1))
    {
        ASSERT_TRUE(log.append(R"({"n":)" + std::to_string(appended++) + "}"));
    }
    EXPECT_GT(appended, 1000u);
    ASSERT_TRUE(log.rewrite({R"({"live":1})"}));
    EXPECT_FALSE(log.due(1));
    EXPECT_EQ(readFile(m_dir / "answers"), "{\"live\":1}\n");
    struct stat st;
    ASSERT_EQ(stat("answers", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AnswerLogTest, AFileThatCannotBeWrittenOrIsTooLargeGivesNoAnswers)
{
    AnswerLog missingFolder("gone/answers");
    EXPECT_FALSE(missingFolder.append("{}"));
    EXPECT_TRUE(missingFolder.read().empty());
    writeFile(m_dir / "answers", std::string(16 * 1024 * 1024 + 1, '\n'));
    AnswerLog tooLarge("answers");
    EXPECT_TRUE(tooLarge.read().empty());
}
} // namespace
