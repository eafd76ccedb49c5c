// Tests of TVRegex: a match table, compile errors and compiled forms, capture records,
// threads sharing one pattern.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <shared/tv_regex.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// One row of the table. The pointers refer to string literals, so the rows gtest copies stay valid
// for the whole run.
struct MatchCase
{
    const char* pattern;
    const char* text;
    bool matches;
};

class TvRegexMatch : public ::testing::TestWithParam<MatchCase>
{
};

// Runs once for each row. The result is compared with exactly 1 or 0, so a different non-zero
// value for a match would fail.
TEST_P(TvRegexMatch, Table)
{
    EXPECT_EQ(TV_Regex(GetParam().pattern, GetParam().text), GetParam().matches ? 1 : 0)
        << GetParam().pattern << " on '" << GetParam().text << "'";
}

// The rows pin where this dialect differs from common ones. A bare "+" or "." is a literal: "x+"
// finds "x+" but not "xxx", while "\." takes a character of any kind, newline included. Repetition
// belongs to backslash classes: "\d+3" matches "1233", yet "x\w+yz" must not match "xayyz", so a
// run does not try every possible split. "\w" also takes "@" and "-", which is why "\W" finds
// nothing in "ab-c". Anchors bind to their own alternative: in "foo|^bar|baz$" only "bar" is tied
// to the start and only "baz" to the end.
INSTANTIATE_TEST_SUITE_P(
    Dialect,
    TvRegexMatch,
    ::testing::Values(MatchCase {"abc", "xxABCyy", true},
                      MatchCase {"ABC", "xxabcyy", true},
                      MatchCase {"x+", "x+", true},
                      MatchCase {"x+", "xxx", false},
                      MatchCase {"\\d+3", "1233", true},
                      MatchCase {"x\\w+yz", "xayyz", false},
                      MatchCase {"x\\w+y", "xayby", true},
                      MatchCase {"\\W", "ab-c", false},
                      MatchCase {"\\W", "a b", true},
                      MatchCase {"abc$", "abcabc", true},
                      MatchCase {"^\\d+$", "12a3", false},
                      MatchCase {"^\\d+$", "123", true},
                      MatchCase {"^abc", "xabc", false},
                      MatchCase {"\\d*", "", true},
                      MatchCase {"\\d*", "letters", true},
                      MatchCase {"a", "", false},
                      MatchCase {"(a)(b)", "ab", false},
                      MatchCase {"^$", "", true},
                      MatchCase {"^$", "a", false},
                      MatchCase {"foo|^bar|baz$", "xbar", false},
                      MatchCase {"foo|^bar|baz$", "bazx", false},
                      MatchCase {"foo|^bar|baz$", "xbaz", true},
                      MatchCase {"a\\|b", "a|b", true},
                      MatchCase {"\\(\\d\\)", "(7)", true},
                      MatchCase {"\\p\\s\\t", "!  \t", false},
                      MatchCase {"\\p\\s\\t", "x! \ty", true},
                      MatchCase {"\\p", "/@^_`~\\", false},
                      MatchCase {"\\w", "@", true},
                      MatchCase {"a\\.c", "a\nc", true},
                      MatchCase {"a.c", "abc", false},
                      MatchCase {"\\$\\<\\\\", "$<\\", true},
                      MatchCase {"\\S+x", "abx", true},
                      MatchCase {"\\D*1", "ab1", true},
                      MatchCase {"a\\d*b", "ab", true},
                      MatchCase {"a\\d*b", "a12b", true},
                      MatchCase {"a\\d*b", "a1xb", false}));

struct CompileCase
{
    std::string pattern;
    int error;
};

TEST(TvRegexCompile, ErrorCodes)
{
    // Length is judged before use: one character over TV_REGEX_MAXSIZE is refused, and the last
    // check of this test shows that exactly the maximum compiles. An alternation inside a group
    // and a nested group give the same error as an unbalanced parenthesis.
    const CompileCase cases[] = {
        {std::string(TV_REGEX_MAXSIZE + 1, 'a'), TV_REGEX_MAXSIZE_ERR},
        {"a\\q", TV_REGEX_BADREGEX},
        {"a\\", TV_REGEX_BADREGEX},
        {"(a|b)", TV_REGEX_BADPARENTHESIS},
        {"((a))", TV_REGEX_BADPARENTHESIS},
        {"(a", TV_REGEX_BADPARENTHESIS},
        {"a)", TV_REGEX_BADPARENTHESIS},
    };
    for (const auto& c : cases)
    {
        // Declared without an initialiser in each round, so the error and the null pattern list
        // read below must have been set by the refused compile itself.
        TVRegex reg;
        // The message shows only the first 20 characters, which keeps the oversized pattern from
        // flooding the output.
        EXPECT_EQ(TVRegex_Compile(c.pattern.c_str(), &reg, 0), 0) << c.pattern.substr(0, 20);
        EXPECT_EQ(reg.error, c.error) << c.pattern.substr(0, 20);
        EXPECT_EQ(reg.patterns, nullptr);
        TVRegex_FreePattern(&reg); // safe after a refusal
    }
    TVRegex none;
    EXPECT_EQ(TVRegex_Compile(nullptr, &none, 0), 0);
    EXPECT_EQ(none.error, TV_REGEX_PATTERN_NULL);
    TVRegex longest;
    ASSERT_EQ(TVRegex_Compile(std::string(TV_REGEX_MAXSIZE, 'a').c_str(), &longest, 0), 1);
    TVRegex_FreePattern(&longest);
}

// Follows one pattern into its stored form: it is split at "|", anchors leave the text and become
// flags, and letters are lower-cased, which is how matching ignores case. Only raw keeps the
// pattern as it was written.
TEST(TvRegexCompile, CompiledForm)
{
    TVRegex reg;
    ASSERT_EQ(TVRegex_Compile("^A\\d+|(B)$", &reg, TV_RETURN_SUBSTRING), 1);
    EXPECT_STREQ(reg.raw, "^A\\d+|(B)$");
    EXPECT_EQ(reg.flags[0], TV_BEGIN_REGEX);
    EXPECT_EQ(reg.flags[1], TV_END_REGEX);
    // Four characters: "a", a backslash, the byte 1 that stands for the class "d", and "+". Code
    // that walks a compiled pattern meets class bytes here, not the letters of the source.
    EXPECT_EQ(std::string(reg.patterns[0]), std::string("a\\\x01+"));
    // Both the opening and the closing parenthesis are stored as "(", so "(B)" becomes "(b(" and a
    // group's two ends can't be told apart by character.
    EXPECT_STREQ(reg.patterns[1], "(b(");
    // The list of alternatives ends with a null pointer.
    EXPECT_EQ(reg.patterns[2], nullptr);
    ASSERT_NE(reg.marks, nullptr);
    // Marks are kept for each alternative; the first has no group, so its list is empty.
    EXPECT_EQ(reg.marks[0][0], nullptr);
    // Marks point into the compiled text itself: offset 0 is where the group opens and offset 2
    // where it closes. They are good only as long as patterns[1] is.
    EXPECT_EQ(reg.marks[1][0], reg.patterns[1]);
    EXPECT_EQ(reg.marks[1][1], reg.patterns[1] + 2);
    // The size is in bytes, not entries: room for three pointers.
    EXPECT_EQ(reg.d_size.sub_strings_size, 3 * sizeof(char*));
    TVRegex_FreePattern(&reg);
}

// Copies the groups out of a null-terminated array, so the result stays valid when the next run
// overwrites the record. A null array counts as no groups.
std::vector<std::string> captured(char** texts)
{
    std::vector<std::string> out;
    for (char** t = texts; t != nullptr && *t != nullptr; ++t)
    {
        out.emplace_back(*t);
    }
    return out;
}

TEST(TvRegexCapture, GroupsInTheRecordOrThePatternsArea)
{
    // Each row runs through both calls, which must agree: TVRegex_Execute_ex fills the caller's
    // record and TVRegex_Execute the pattern's own area. In "\d+(\w+)" on "12ab" the digits take
    // only "1", so the group gets "2ab". A group that matched nothing is an empty string, not a
    // missing entry.
    struct Case
    {
        const char* pattern;
        const char* text;
        std::vector<std::string> groups;
    } cases[] = {
        {"(\\w+)\\s(\\w+)", " hi yo", {"hi", "yo"}},
        {"\\d+(\\w+)", "12ab", {"2ab"}},
        {"a(\\d*)b", "ab", {""}},
        {"x|^Host: (\\S+)$", "Host: domain.org", {"domain.org"}},
    };
    for (const auto& c : cases)
    {
        TVRegex reg;
        ASSERT_EQ(TVRegex_Compile(c.pattern, &reg, TV_RETURN_SUBSTRING), 1) << c.pattern;
        // Zeroed before its first use, then handed to the second run below without being cleared
        // in between.
        TVRegex_Matching match {};
        ASSERT_NE(TVRegex_Execute_ex(c.text, &reg, &match), nullptr) << c.pattern;
        EXPECT_EQ(captured(match.sub_strings), c.groups) << c.pattern;
        ASSERT_NE(TVRegex_Execute(c.text, &reg), nullptr);
        EXPECT_EQ(captured(reg.sub_strings), c.groups) << c.pattern;
        // A failed run leaves nothing of the previous one.
        EXPECT_EQ(TVRegex_Execute_ex("", &reg, &match), nullptr);
        EXPECT_THAT(captured(match.sub_strings), IsEmpty());
        TVRegex_FreeMatching(&match);
        TVRegex_FreePattern(&reg);
    }
    TVRegex plain;
    ASSERT_EQ(TVRegex_Compile("(\\d+)", &plain, 0), 1);
    EXPECT_EQ(plain.sub_strings, nullptr); // without the flag groups only group
    EXPECT_NE(TVRegex_Execute("a1", &plain), nullptr);
    EXPECT_EQ(TVRegex_Execute(nullptr, &plain), nullptr);
    TVRegex_FreePattern(&plain);
}

// The record is first shaped by a pattern with one group, then used with one of three alternatives
// and up to three groups, so it has to adapt to the pattern of each run. Only the groups of the
// alternative that matched are listed.
TEST(TvRegexCapture, OneRecordServesPatternsOfDifferentShapes)
{
    TVRegex small;
    TVRegex wide;
    ASSERT_EQ(TVRegex_Compile("(\\d)", &small, TV_RETURN_SUBSTRING), 1);
    ASSERT_EQ(TVRegex_Compile("x|y|(\\w)(\\s)|(\\w+)-(\\w+)-(\\w+)", &wide, TV_RETURN_SUBSTRING), 1);
    TVRegex_Matching match {};
    ASSERT_NE(TVRegex_Execute_ex("7", &small, &match), nullptr);
    EXPECT_THAT(captured(match.sub_strings), ElementsAre("7"));
    ASSERT_NE(TVRegex_Execute_ex("a-b-c", &wide, &match), nullptr);
    EXPECT_THAT(captured(match.sub_strings), ElementsAre("a", "b", "c"));
    TVRegex_FreeMatching(&match);
    TVRegex_FreePattern(&small);
    TVRegex_FreePattern(&wide);
}

TEST(TvRegexCapture, ThreadsWithTheirOwnRecordsShareOnePattern)
{
    TVRegex reg;
    ASSERT_EQ(TVRegex_Compile("^(\\d+)-(\\w+)$", &reg, TV_RETURN_SUBSTRING), 1);
    std::vector<std::thread> threads;
    // One counter for each thread, so the threads never write the same element and need no lock.
    std::vector<int> wrong(4, 0);
    for (int n = 0; n < 4; ++n)
    {
        // The thread number is captured by value because the loop changes it while threads run.
        // The pattern and the counters are captured by reference and must outlive the joins below.
        threads.emplace_back(
            [&, n]
            {
                // Every thread has its own text, such as "2-w2" with the groups "2" and "w2", so a
                // group leaking from another thread would count as wrong.
                const std::string text = std::to_string(n) + "-w" + std::to_string(n);
                TVRegex_Matching match {};
                for (int i = 0; i < 2000; ++i)
                {
                    if (TVRegex_Execute_ex(text.c_str(), &reg, &match) == nullptr
                        || captured(match.sub_strings) != std::vector<std::string> {std::to_string(n), "w" + std::to_string(n)})
                    {
                        ++wrong[n];
                    }
                    // Its groups are not compared: they land in the shared pattern, where another
                    // thread may replace them before they are read.
                    TVRegex_Execute(text.c_str(), &reg); // the locked path alongside
                }
                TVRegex_FreeMatching(&match);
            });
    }
    // Joining comes before the counters are read and the pattern is freed; either one earlier
    // would race with running threads.
    for (auto& t : threads)
    {
        t.join();
    }
    EXPECT_THAT(wrong, ElementsAre(0, 0, 0, 0));
    TVRegex_FreePattern(&reg);
}
} // namespace
