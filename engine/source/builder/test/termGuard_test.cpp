// Tests of the literals required by RE2 expressions against the texts they match.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "builders/termGuard.hpp"

using builder::builders::requiredLiteral;

namespace
{
struct LiteralCase
{
    const char* pattern;
    const char* literal;
    bool anchored;
};

const std::vector<LiteralCase> LITERALS {
    {"^synth12", "synth12", true},
    {"^synth1\\d+", "synth1", false},
    {"^sshd\\[\\d+\\]: Accepted", "sshd[", false},
    {"^ab?c", "a", false},
    {"^ab*c", "a", false},
    {"^ab+c", "ab", false},
    {"^ab{2}c", "abbc", false},
    {"^a{0,2}bc", "", false},
    {"^a.c", "a", false},
    {"\\A\\[error\\]", "[error]", true},
    {"\\[error\\]$", "[error]", false},
    {"Failed password for .* from", "Failed password for ", false},
    {"\\.log$", ".log", false},
    {"^(abc|x)yz", "", false},
    {"^[abc]def", "", false},
    {"^[]a]bc", "", false},
    {"abc(?i)def", "abc", false},
    {"(?i:abc)def", "", false},
    {"lit+eral", "lit", false},
    {"x(?:ab)*?y", "x", false},
    {"a\\Qb*\\E", "ab*", false},
    {"\xc3\xa9+x", "\xc3\xa9", false},
    {"[0-9]{3}-[0-9]{4}", "-", false},
    {"(?i)a-b", "", false},
    {"^(?i)abc", "", false},
    {"(?i)abc", "", false},
    {"^abc|x", "", false},
    {"a(b|c)|d", "", false},
    {"^\\x41bc", "Abc", false},
    {"\\pLabc", "", false},
    {"\\Bx|ab", "", false},
    {"", "", false},
    {"^", "", false},
    {"^.*", "", false},
    // A repetition after a group of flags or an empty quotation repeats the
    // byte before it; a repeated anchor is an anchor still; a quoted class
    // hides nothing.
    {"abc(?i)?", "ab", false},
    {"abc(?i)*", "ab", false},
    {"x{1,3}(?i-s)??", "", false},
    {"abc\\Q\\E?", "ab", false},
    {"^{2}", "", false},
    {"^{1,}", "", false},
    {"\\A{0,}", "", false},
    {"^{1,3}x", "x", false},
    {"^ab\\Q[\\E|cd]", "", false},
};

// Texts the expressions of the table are tried on.
const std::vector<std::string> TEXTS {
    "", "synth12", "synth123", "xsynth12", "sshd[12]: Accepted", "abc", "ac", "abbc", "aabc", "bc", "a c", "[error] x",
    "Failed password for root from x", "x.log", "xyz", "abcyz", "def", "adef", "]bc", "abcDEF", "ABCdef", "ltteral",
    "litttteral", "xababy", "ab*", "\xc3\xa9x", "ABC", "x", "d", "Abc", "\xc3\xa9" "abc", "ab", "xx", "cd]", "ab[",
    "yx", "A-B", "[error]",
};
} // namespace

// The literal read from an expression is held by every text it matches: as a
// prefix where anchored, somewhere else.
TEST(RequiredLiteral, EveryTextAnExpressionMatchesHoldsItsLiteral)
{
    for (const auto& [pattern, literal, anchored] : LITERALS)
    {
        SCOPED_TRACE(pattern);
        const RE2 regex(pattern, RE2::Quiet);
        ASSERT_TRUE(regex.ok());
        const auto found = requiredLiteral(pattern);
        EXPECT_EQ(found.text, literal);
        if (!found.text.empty())
        {
            EXPECT_EQ(found.anchored, anchored);
        }
        for (const auto& text : TEXTS)
        {
            if (RE2::PartialMatch(text, regex))
            {
                EXPECT_TRUE(found.anchored ? text.starts_with(found.text) : text.find(found.text) != std::string::npos)
                    << text;
            }
        }
    }
}
