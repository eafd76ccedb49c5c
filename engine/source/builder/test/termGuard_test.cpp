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
    {"^synth1\\d+", "synth1", true},
    {"^sshd\\[\\d+\\]: Accepted", "sshd[", true},
    {"^ab?c", "a", true},
    {"^ab*c", "a", true},
    {"^ab+c", "ab", true},
    {"^ab{2}c", "ab", true},
    {"^a{0,2}bc", "bc", false},
    {"^a.c", "a", true},
    {"\\A\\[error\\]", "[error]", true},
    {"Failed password for .* from", "Failed password for ", false},
    {"\\.log$", ".log", false},
    {"^(abc|x)yz", "yz", false},
    {"^[abc]def", "def", false},
    {"^[]a]bc", "bc", false},
    {"abc(?i)def", "abc", false},
    {"(?i:abc)def", "def", false},
    {"lit+eral", "eral", false},
    {"x(?:ab)*?y", "x", false},
    {"a\\Qb*\\E", "a", false},
    {"\xc3\xa9+x", "x", false},
    {"^(?i)abc", "", false},
    {"(?i)abc", "", false},
    {"^abc|x", "", false},
    {"a(b|c)|d", "", false},
    {"^\\x41bc", "", true},
    {"\\pLabc", "", false},
    {"", "", false},
    {"^", "", false},
    {"^.*", "", false},
};

// Texts the expressions of the table are tried on.
const std::vector<std::string> TEXTS {
    "", "synth12", "synth123", "xsynth12", "sshd[12]: Accepted", "abc", "ac", "abbc", "aabc", "bc", "a c", "[error] x",
    "Failed password for root from x", "x.log", "xyz", "abcyz", "def", "adef", "]bc", "abcDEF", "ABCdef", "ltteral",
    "litttteral", "xababy", "ab*", "\xc3\xa9x", "ABC", "x", "d", "Abc", "\xc3\xa9" "abc",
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
