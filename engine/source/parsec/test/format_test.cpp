// Tests of parse failure reports: main errors, failure lists, trace drawings
// and bounded reports of long texts.
#include <string>

#include <gtest/gtest.h>

#include <parsec/combinators.hpp>
#include <parsec/format.hpp>

#include "leaves.hpp"

namespace
{
using parsec::test::charP;
using parsec::test::failP;
using parsec::test::wordP;

// Makes failed traces, mostly by running small parsers, and checks the report built from them,
// either whole or by its start and end. The main error comes from findDeepestFailure, the list
// from collectLeafFailures and the drawing from formatTrace, and formatError joins them, with the
// drawing only when its last argument is true. A trace holds positions, so the report must be
// given the same text the parser read for its carets to fit.
TEST(ParsecFormat, AlternativeReportWithDetailedTrace)
{
    // Both sides fail at 0, and the left one becomes the main error.
    auto parser = failP<char>("mX") | failP<char>("mY");
    auto result = parser("abc", 0);
    ASSERT_TRUE(result.failure());

    const std::string expected = "\n"
                                 "Main error: mX at 0\n"
                                 "abc\n"
                                 "^\n"
                                 "\n"
                                 "List of errors:\n"
                                 "mX at 0\n"
                                 "abc\n"
                                 "^\n"
                                 "mY at 0\n"
                                 "abc\n"
                                 "^\n"
                                 "\n"
                                 "Detailed trace:\n"
                                 "\u2514\u2500L|R, both failed at 0\n"
                                 "   \u251c\u2500mX at 0\n"
                                 "   \u2514\u2500mY at 0\n";
    EXPECT_EQ(parsec::formatError("abc", result.trace(), true), expected);
}

TEST(ParsecFormat, SequenceReportWithDetailedTrace)
{
    // The word ends at 3, where the second parser fails, so the caret comes after three dashes.
    auto result = (wordP("abc") & failP<char>("mB"))("abcd", 0);
    ASSERT_TRUE(result.failure());

    // A leaf that succeeded has no message and is drawn as "succeeded " with a trailing space and
    // no position.
    const std::string expected = "\n"
                                 "Main error: mB at 3\n"
                                 "abcd\n"
                                 "---^\n"
                                 "\n"
                                 "List of errors:\n"
                                 "mB at 3\n"
                                 "abcd\n"
                                 "---^\n"
                                 "\n"
                                 "Detailed trace:\n"
                                 "\u2514\u2500L&R, R failed at 3\n"
                                 "   \u251c\u2500succeeded \n"
                                 "   \u2514\u2500mB at 3\n";
    EXPECT_EQ(parsec::formatError("abcd", result.trace(), true), expected);
}

TEST(ParsecFormat, VerticalLineForNonLastBranches)
{
    // ((a | b) & c) where a fails: the first child of the top node is not last.
    auto result = ((failP<char>("mA") | charP('b')) & failP<char>("mC"))("b", 0);
    // The alternative has a sibling below it, so its children are drawn behind a vertical line.
    // Children of a last node, as in the reports above, get plain spaces there. A combinator that
    // succeeded shows its message and position, unlike a leaf.
    const std::string expected = "\u2514\u2500L&R, R failed at 1\n"
                                 "   \u251c\u2500L|R, R succeeded at 1\n"
                                 "   \u2502  \u251c\u2500mA at 0\n"
                                 "   \u2502  \u2514\u2500succeeded \n"
                                 "   \u2514\u2500mC at 1\n";
    EXPECT_EQ(parsec::formatTrace(result.trace(), true, ""), expected);
}

TEST(ParsecFormat, MainErrorFollowsLeftBranchAndListKeepsEarlierFailures)
{
    // many(a) ends on a failure, the optional fails, then the last parser fails.
    auto parser = (parsec::many(charP('a')) & parsec::opt(charP('x'))) & (wordP("bz") | wordP("bcd"));
    // many reads up to 2 and fails there, as does the optional. Then "bz" takes 'b' and fails at
    // 3, and "bcd" fails on 'z' at 4.
    const std::string text = "aabcz";
    auto result = parser(text, 0);
    ASSERT_TRUE(result.failure());

    // The main error is not the one furthest on: "bcd" got to 4, but the left branch of the failed
    // alternative wins with 3.
    const auto& main = parsec::findDeepestFailure(result.trace());
    EXPECT_EQ(main.message, "bad bz");
    EXPECT_EQ(main.index, 3u);

    // The list goes from left to right and includes failures inside parsers that succeeded, here
    // many and the optional.
    const auto failures = parsec::collectLeafFailures(result.trace());
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].get().message, "expected a");
    EXPECT_EQ(failures[1].get().message, "expected x");
    EXPECT_EQ(failures[2].get().message, "bad bz");
    EXPECT_EQ(failures[3].get().message, "bad bcd");
    EXPECT_EQ(failures[3].get().index, 4u);

    const auto report = parsec::formatError(text, result.trace(), false);
    // rfind with position 0 can match only at the start, so this checks how the report begins.
    EXPECT_EQ(report.rfind("\nMain error: bad bz at 3\naabcz\n---^\n\nList of errors:\n", 0), 0u);
    EXPECT_EQ(report.find("Detailed trace"), std::string::npos);
    EXPECT_TRUE(report.ends_with("bad bcd at 4\naabcz\n----^\n"));
}

TEST(ParsecFormat, LeafFailureIsMainAndOnlyListed)
{
    // The line break is printed as it stands, and the caret line follows the whole text, not the
    // line of the error.
    auto result = failP<char>("oops")("a\nb", 0);
    EXPECT_EQ(parsec::formatError("a\nb", result.trace(), false),
              "\nMain error: oops at 0\na\nb\n^\n\nList of errors:\noops at 0\na\nb\n^\n");
}

TEST(ParsecFormat, FailureWithoutFailedChildIsItsOwnMain)
{
    // Made by hand: a failed node whose only child succeeded.
    parsec::Trace trace {false, 2, "outer", parsec::makeTraces(parsec::Trace {true, 1, std::nullopt, std::nullopt})};
    // Comparing addresses shows that the function returns a reference into the given trace, not a
    // copy.
    EXPECT_EQ(&parsec::findDeepestFailure(trace), &trace);
    // The node has a child, so it is no leaf and nothing is listed. The report below then leaves
    // out the list heading too.
    EXPECT_TRUE(parsec::collectLeafFailures(trace).empty());
    EXPECT_EQ(parsec::formatError("abc", trace, false), "\nMain error: outer at 2\nabc\n--^\n");
}
// Past 256 bytes a caret gets 64 bytes of text on each side.
TEST(ParsecFormat, LongTextIsShownAroundTheCaret)
{
    // 300 bytes with the caret at 150, so text is cut on both sides.
    const std::string text = std::string(150, 'a') + "X" + std::string(149, 'b');
    auto result = failP<char>("oops")(text, 150);
    // The bytes after the cut start with the caret's own: X and 63 more make 64. The three leading
    // dots shift the caret, giving 3 + 64 = 67 dashes.
    const std::string window = "..." + std::string(64, 'a') + "X" + std::string(63, 'b') + "...\n"
                               + std::string(67, '-') + "^\n";
    EXPECT_EQ(parsec::formatError(text, result.trace(), false),
              "\nMain error: oops at 150\n" + window + "\nList of errors:\noops at 150\n" + window);
}

// One failed alternative per character used to print the whole text each time.
TEST(ParsecFormat, ManyFailuresOverALongTextStayBounded)
{
    // Each character fails as 'b' before it is read as 'a', which gives 70000 failures. At the end
    // 'b', 'a' and "end" fail too, 70003 in all.
    const std::string text(70000, 'a');
    auto parser = parsec::many(charP('b') | charP('a')) & failP<char>("end");
    auto result = parser(text, 0);
    ASSERT_TRUE(result.failure());
    ASSERT_GT(parsec::collectLeafFailures(result.trace()).size(), 70000u);

    const auto report = parsec::formatError(text, result.trace(), false);
    // The caret stands at the end of the text, so no text or dots follow the 64 bytes before it.
    EXPECT_EQ(report.rfind("\nMain error: end at 70000\n..." + std::string(64, 'a') + "\n" + std::string(67, '-')
                               + "^\n\nList of errors:\n",
                           0),
              0u);
    EXPECT_LE(report.size(), 16u * 1024);
    // Those at the furthest position come first in importance, then the ones closest behind.
    EXPECT_NE(report.find("\nexpected b at 70000\n"), std::string::npos);
    EXPECT_NE(report.find("\nexpected a at 70000\n"), std::string::npos);
    EXPECT_NE(report.find("\nend at 70000\n"), std::string::npos);
    // The three failures at 70000 and the 29 from 69999 down to 69971 make 32 listed. Left out are
    // those at 0 to 69970, which are the 69971 counted in the last line.
    EXPECT_NE(report.find("\nexpected b at 69971\n"), std::string::npos);
    EXPECT_EQ(report.find("\nexpected b at 69970\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("(69971 more errors not listed)\n")) << report.substr(report.size() - 200);

    const auto detailed = parsec::formatError(text, result.trace(), true);
    // With the trace the report is cut to exactly 64 KiB, dots included. It still begins with the
    // whole short report, so only the drawing loses text.
    EXPECT_EQ(detailed.size(), 64u * 1024);
    EXPECT_TRUE(detailed.ends_with("...")) << detailed.substr(detailed.size() - 200);
    EXPECT_EQ(detailed.rfind(report, 0), 0u);
}
} // namespace
