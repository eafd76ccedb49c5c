// Tests of the parser combinators: positions, messages and traces of each combinator,
// copies of operands, exceptions and untraced runs.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <parsec/combinators.hpp>

#include "leaves.hpp"

// Deliberately outside namespace parsec: the operators must be found by ADL.
namespace
{
using parsec::Parser;
using parsec::Result;
using parsec::test::charP;
using parsec::test::failP;
using parsec::test::wordP;

// Runs each parser on a short text from a given start position and checks the result's value,
// index, message and number of inner traces. Indexes count from the start of the whole text, so a
// run begun at 1 that reads three characters ends at 4. The inner trace counts show which operands
// ran: a combinator that stops early records fewer. innerCount gives 0 for a missing list as well
// as for an empty one, so the untraced test asks has_value() instead.
std::size_t innerCount(const parsec::Trace& trace)
{
    return trace.innerTraces ? trace.innerTraces->size() : 0;
}

TEST(ParsecAlternative, RightStartsWhereLeftStarted)
{
    // The left word matches "ab" and fails on 'c' at 3. The right one must go back to 1 to read
    // "abc" and end at 4; starting at 3 it would fail.
    auto parser = wordP("abx") | wordP("abc");
    auto result = parser("zabc", 1);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value(), "abc");
    EXPECT_EQ(result.index(), 4u);
    EXPECT_EQ(result.trace().message, "L|R, R succeeded");
    EXPECT_EQ(innerCount(result.trace()), 2u);

    // Once the left side succeeds the right one is not run, so there is a single inner trace.
    auto left = (wordP("ab") | wordP("zz"))("ab", 0);
    EXPECT_EQ(left.trace().message, "L|R, L succeeded");
    EXPECT_EQ(innerCount(left.trace()), 1u);
}

TEST(ParsecAlternative, BothFailedReportsStartPosition)
{
    // From 1, "ax" fails at 2 and "abcd" at 4. The alternative itself reports its start, 1, and
    // the further positions survive only in the inner traces.
    auto result = (wordP("ax") | wordP("abcd"))("xabcx", 1);
    ASSERT_TRUE(result.failure());
    EXPECT_EQ(result.index(), 1u);
    EXPECT_EQ(result.trace().message, "L|R, both failed");
    ASSERT_EQ(innerCount(result.trace()), 2u);
    EXPECT_EQ((*result.trace().innerTraces)[1].index, 4u);
}

// One text with the outcome the three sequence operators must share. The message is the part after
// the operator's own prefix, and inner is 1 when the left side fails, because the right one then
// never runs.
struct SequenceCase
{
    std::string text;
    bool success;
    std::size_t index;
    std::string message;
    std::size_t inner;
};

class ParsecSequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(ParsecSequence, MessagesIndexAndTraces)
{
    const auto& c = GetParam();
    const auto left = wordP("ab");
    const auto right = wordP("cd");

    auto pair = (left & right)(c.text, 0);
    auto keepLeft = (left << right)(c.text, 0);
    auto keepRight = (left >> right)(c.text, 0);
    // The operators may differ only in value and message prefix, so one loop checks the rest for
    // all three.
    for (auto* trace : {&pair.trace(), &keepLeft.trace(), &keepRight.trace()})
    {
        EXPECT_EQ(trace->success, c.success);
        EXPECT_EQ(trace->index, c.index);
        EXPECT_EQ(innerCount(*trace), c.inner);
    }
    EXPECT_EQ(pair.trace().message.text(), "L&R, " + c.message);
    EXPECT_EQ(keepLeft.trace().message.text(), "L<<R, " + c.message);
    EXPECT_EQ(keepRight.trace().message.text(), "L>>R, " + c.message);
    if (c.success)
    {
        EXPECT_EQ(pair.value(), std::make_tuple(std::string("ab"), std::string("cd")));
        EXPECT_EQ(keepLeft.value(), "ab");
        EXPECT_EQ(keepRight.value(), "cd");
    }
}

// In "xbcd" the left word fails at once. In "abcx" it reads to 2, then the right word takes 'c'
// and fails on 'x' at 3. "abcdz" succeeds at 4 with 'z' unread, as a sequence does not ask for the
// end of the text.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ParsecSequence,
                         ::testing::Values(SequenceCase {"xbcd", false, 0, "L failed", 1},
                                           SequenceCase {"abcx", false, 3, "R failed", 2},
                                           SequenceCase {"abcdz", true, 4, "succeeded", 2}));

TEST(ParsecSequence, PairsNestWithoutFlattening)
{
    // The operator groups from the left, so the first pair becomes the first element of the
    // second: ((a, b), c), not (a, b, c).
    auto result = (charP('a') & charP('b') & charP('c'))("abc", 0);
    ASSERT_TRUE(result.success());
    std::tuple<std::tuple<char, char>, char> expected {{'a', 'b'}, 'c'};
    EXPECT_EQ(result.value(), expected);
}

TEST(ParsecBind, NextParserMadeFromValueOnEveryRun)
{
    // Captured by reference, so the count is shared with whatever copy of the function the parser
    // keeps.
    int calls = 0;
    auto parser = charP('a') >>= [&calls](char c)
    {
        ++calls;
        return Parser<std::string>(wordP(std::string(2, c)));
    };
    // 'a' is read at 0 and makes the parser for "aa", which reads 1 and 2. The value is that of
    // the second parser alone.
    auto ok = parser("aaa", 0);
    ASSERT_TRUE(ok.success());
    EXPECT_EQ(ok.value(), "aa");
    EXPECT_EQ(ok.index(), 3u);
    EXPECT_EQ(ok.trace().message, "P>>=M, succeeded");

    // The word "aa" starts at 1 and meets 'b' at 2. The function ran again for this text, hence
    // two calls so far.
    auto mFailed = parser("aab", 0);
    EXPECT_EQ(mFailed.trace().message, "P>>=M, M failed");
    EXPECT_EQ(mFailed.index(), 2u);
    EXPECT_EQ(innerCount(mFailed.trace()), 2u);
    EXPECT_EQ(calls, 2);

    // With no first value there is nothing to make a parser from, so the count stays at 2.
    auto pFailed = parser("b", 0);
    EXPECT_EQ(pFailed.trace().message, "P>>=M, P failed");
    EXPECT_EQ(calls, 2);
}

TEST(ParsecFmap, FunctionOnlyCalledOnSuccess)
{
    int calls = 0;
    auto parser = parsec::fmap(
        [&calls](std::string s)
        {
            ++calls;
            return s.size();
        },
        wordP("abc"));
    auto ok = parser("abc", 0);
    ASSERT_TRUE(ok.success());
    EXPECT_EQ(ok.value(), 3u);
    EXPECT_EQ(ok.trace().message, "FMAP(P), P succeeded");
    // The word's failure position, 2, is passed on unchanged, and the function is not called a
    // second time.
    auto failed = parser("abd", 0);
    EXPECT_EQ(failed.trace().message, "FMAP(P), P failed");
    EXPECT_EQ(failed.index(), 2u);
    EXPECT_EQ(calls, 1);
}

TEST(ParsecMany, CollectsUntilFailure)
{
    auto parser = parsec::many(charP('a'));

    // Reading nothing is still a success. The one inner trace is the failed attempt that ended the
    // loop.
    auto none = parser("", 0);
    ASSERT_TRUE(none.success());
    EXPECT_TRUE(none.value().empty());
    EXPECT_EQ(none.index(), 0u);
    EXPECT_EQ(none.trace().message, "MANY(P), succeeded");
    EXPECT_EQ(innerCount(none.trace()), 1u);

    // 'a' is read at 1, 2 and 3 and the attempt at 4 fails, which gives three values but four
    // inner traces, the last one failed.
    auto three = parser("xaaab", 1);
    ASSERT_TRUE(three.success());
    EXPECT_EQ(three.value().size(), 3u);
    EXPECT_EQ(three.index(), 4u);
    ASSERT_EQ(innerCount(three.trace()), 4u);
    EXPECT_FALSE(three.trace().innerTraces->back().success);
}

TEST(ParsecMany, ParserThatReadsNothingEnds)
{
    // This parser succeeds without moving, so a loop that stopped only on failure would never
    // return.
    Parser<char> empty = [](std::string_view, std::size_t pos) { return parsec::makeSuccess('x', pos); };
    auto result = parsec::many(empty)("abc", 1);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.index(), 1u);
}

TEST(ParsecMany1, AtLeastOnce)
{
    auto parser = parsec::many1(charP('a'));

    auto failed = parser("b", 0);
    EXPECT_TRUE(failed.failure());
    EXPECT_EQ(failed.trace().message, "MANY1(P), P failed");
    EXPECT_EQ(innerCount(failed.trace()), 1u);

    // Two values and the failed attempt at 2 make three inner traces.
    auto two = parser("aab", 0);
    ASSERT_TRUE(two.success());
    EXPECT_EQ(two.value(), (parsec::Values<char> {'a', 'a'}));
    EXPECT_EQ(two.index(), 2u);
    EXPECT_EQ(two.trace().message, "MANY1(P), succeeded");
    EXPECT_EQ(innerCount(two.trace()), 3u);
}

TEST(ParsecOpt, FailureGivesDefaultAndKeepsTrace)
{
    // The failure becomes a success at the start position with a default char, and the failed
    // trace is kept below it.
    auto result = parsec::opt(charP('a'))("b", 0);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value(), '\0');
    EXPECT_EQ(result.index(), 0u);
    EXPECT_EQ(result.trace().message, "OPT(P), P failed");
    EXPECT_FALSE(result.trace().innerTraces->front().success);

    auto read = parsec::opt(charP('a'))("a", 0);
    EXPECT_EQ(read.value(), 'a');
    EXPECT_EQ(read.index(), 1u);
    EXPECT_EQ(read.trace().message, "OPT(P), P succeeded");
}

TEST(ParsecPositiveLook, ConsumesNothing)
{
    // The word itself would end at 4, but the look stays at 1 and gives an empty string instead of
    // "abc".
    auto result = parsec::positiveLook(wordP("abc"))("xabc", 1);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value(), "");
    EXPECT_EQ(result.index(), 1u);
    EXPECT_EQ(result.trace().message, "POS(P), P succeeded");

    // A failed look does report where the word stopped matching, 2, and not its start.
    auto failed = parsec::positiveLook(wordP("abc"))("abd", 0);
    EXPECT_TRUE(failed.failure());
    EXPECT_EQ(failed.index(), 2u);
    EXPECT_EQ(failed.trace().message, "POS(P), P failed");
}

TEST(ParsecCombinators, HoldCopiesOfOperands)
{
    auto left = charP('a');
    auto parser = left & charP('b');
    // If the sequence referred to the variable instead of a copy, it would now expect 'z' and fail
    // on "ab".
    left = charP('z');
    EXPECT_TRUE(parser("ab", 0).success());
}

TEST(ParsecCombinators, ExceptionsPassThrough)
{
    // The exception must leave the alternative, not count as a failed left side that lets the
    // right one run. The lambda needs its return type spelled out, since a body that only throws
    // would be deduced as void.
    auto parser = parsec::fmap([](char) -> int { throw std::runtime_error("boom"); }, charP('a')) | failP<int>("no");
    EXPECT_THROW(parser("a", 0), std::runtime_error);
}
// Every combinator, untraced, gives the traced run's value, index and message
// and records nothing below it; the thread traces again once the scope ends.
TEST(ParsecUntraced, SameResultWithoutInnerTraces)
{
    const auto digits = parsec::fmap([](parsec::Values<char>&& chars) { return std::string(chars.begin(), chars.end()); },
                                     parsec::many1(charP('1') | charP('2')));
    const auto tail = parsec::opt(charP(';') >> parsec::many(charP('x'))) << parsec::positiveLook(charP('.'));
    // The parentheses are needed, as >>= binds more loosely than & and would otherwise take the
    // whole sequence as its right side.
    const auto parser = (digits >>= [](std::string&& text) { return wordP(text); }) & tail;
    for (const std::string text : {"1212.", "12;xx.", "121;x.", "12x", "3", "21", "12;x"})
    {
        SCOPED_TRACE(text);
        const auto traced = parser(text, 0);
        const auto untraced = [&]
        {
            // The scope lives until the lambda returns, so it covers this one run and is gone
            // before the next traced one.
            const parsec::Untraced scope;
            return parser(text, 0);
        }();
        ASSERT_EQ(untraced.success(), traced.success());
        EXPECT_EQ(untraced.index(), traced.index());
        EXPECT_EQ(untraced.trace().message.text(), traced.trace().message.text());
        EXPECT_FALSE(untraced.trace().innerTraces.has_value());
        EXPECT_TRUE(traced.trace().innerTraces.has_value());
        if (traced.success())
        {
            EXPECT_EQ(std::get<0>(untraced.value()), std::get<0>(traced.value()));
            EXPECT_EQ(std::get<1>(untraced.value()).size(), std::get<1>(traced.value()).size());
        }
    }
    // Checked after the loop, when each untraced scope has ended.
    EXPECT_TRUE(parsec::tracing());
}
} // namespace
