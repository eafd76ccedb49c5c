// Tests of the syntax primitives and combinators: what each consumes or leaves on failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <hlp/syntax.hpp>

#include "runParser.hpp"

using namespace hlp::syntax::parsers;
using namespace hlp::syntax::combinators;
using hlp::syntax::Parser;

namespace
{
// The remaining text after a success, nullopt after a failure (whose
// remaining must then be failRemaining, the whole input unless given).
std::optional<std::string> consume(const Parser& parser, std::string_view input,
                                   std::optional<std::string_view> failRemaining = std::nullopt)
{
    auto result = parser(input);
    EXPECT_FALSE(result.hasValue);
    EXPECT_TRUE(result.nested.empty());
    if (!result.success)
    {
        EXPECT_EQ(result.remaining, failRemaining.value_or(input));
        EXPECT_TRUE(result.trace.empty());
        return std::nullopt;
    }
    return std::string(result.remaining);
}

struct Case
{
    const char* what;
    Parser parser;
    std::string_view input;
    std::optional<std::string> remaining;
    std::optional<std::string_view> failRemaining {};
};
} // namespace

TEST(SyntaxTest, PrimitivesAndCombinators)
{
    const Case cases[] = {
        {"toEnd stop", toEnd(";"), "abc;def", ";def"},
        {"toEnd stop at 0", toEnd(";"), ";def", std::nullopt},
        {"toEnd stop missing", toEnd(";"), "abc", std::nullopt},
        {"toEnd empty stop", toEnd(""), "abc", std::nullopt},
        {"toEnd multi-char stop", toEnd("--"), "a-b--c", "--c"},
        {"toEnd text stop after a partial one", toEnd("-->"), "a--b-->c", "-->c"},
        {"toEnd text stop at the very end", toEnd("-->"), "ab-->", "-->"},
        {"toEnd text stop cut by the end", toEnd("-->"), "ab--", std::nullopt},
        {"toEnd text stop at 0", toEnd("--"), "--ab--", std::nullopt},
        {"toEnd text stop longer than the input", toEnd("-----"), "a--", std::nullopt},
        {"toEnd text stop past the short ones", toEnd(" and then, at last: "), "x and then, at last and then, at last: y",
         " and then, at last: y"},
        {"toEnd text stop past the short ones, missing", toEnd(" and then, at last: "), "x and then, at last:y",
         std::nullopt},
        {"toEnd all", toEnd(), "abc", ""},
        {"toEnd all on empty", toEnd(), "", std::nullopt},
        {"alternatives in order", toEnd(";") | toEnd(" "), "a b;c", ";c"},
        {"second alternative", toEnd(";") | toEnd(" "), "a b", " b"},
        {"literal empty, empty input", literal("", true), "", std::nullopt},
        {"literal empty", literal("", true), "x", "x"},
        {"literal empty, a word of input", literal("", true), "abcdefghi", "abcdefghi"},
        {"literal nocase empty, empty input", literal("", false), "", ""},
        {"literal nocase lower", literal("GET", false), "get /", " /"},
        {"literal nocase mixed", literal("GET", false), "Get /", " /"},
        {"literal nocase upper", literal("GET", false), "GET /", " /"},
        {"literal nocase short", literal("GET", false), "GE", std::nullopt},
        {"literal case", literal("GET", true), "GET /", " /"},
        {"literal case lower", literal("GET", true), "get /", std::nullopt},
        {"literal longer than input", literal("GET", true), "GE", std::nullopt},
        {"literal case differs past the first byte", literal("GET", true), "GEX /", std::nullopt},
        {"literal of one byte", literal(" ", true), " x", "x"},
        {"digits greedy", times(digit(), 1, 0), "2024x", "x"},
        {"digits bounded", times(digit(), 2, 2), "2024", "24"},
        {"digits too few", times(digit(), 3, 4), "12x", std::nullopt},
        {"times zero allowed", times(digit(), 0, 0), "x", "x"},
        {"times of an empty match ends", times(opt(digit()), 2, 0), "x", "x"},
        {"sequence fails at second", digit() & char_('-'), "1x", std::nullopt, "x"},
        {"sequence", digit() & char_('-'), "1-2", "2"},
        {"alternative fails", digit() | char_('-'), "x", std::nullopt},
        {"opt", opt(char_('-')), "x", "x"},
        {"alnum", times(alnum("_"), 1, 0), "ab_1-", "-"},
        {"alnum high byte", alnum(""), "\xc3\xa9", std::nullopt},
        {"hex", times(hex(), 1, 0), "0aF9g", "g"},
        {"toEndTokens one", toEndTokens({" "}), "abc def", " def"},
        {"toEndTokens blank first", toEndTokens({" "}), " abc def", std::nullopt},
        {"toEndTokens end", toEndTokens({""}), "abc def", ""},
        {"toEndTokens blank or end", toEndTokens({" ", ""}), "abc", ""},
        {"toEndTokens listed order wins", toEndTokens({";", " "}), "a b;c", ";c"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(consume(c.parser, c.input, c.failRemaining), c.remaining);
    }
}

TEST(SyntaxTest, ToEndTokensNeedsTokens)
{
    hlptest::expectRefused([] { toEndTokens({}); }, "endTokens must not be empty");
}

// Literals of every length up to past the short ones: a byte that differs
// anywhere, or an input that ends one byte early, fails the whole match.
TEST(SyntaxTest, LiteralsDifferingAtAnyByteFail)
{
    const std::string alphabet = "abcdefghijklmnopqrstu";
    for (std::size_t length = 1; length <= alphabet.size(); ++length)
    {
        const auto text = alphabet.substr(0, length);
        const auto parser = literal(text, true);
        SCOPED_TRACE(text);
        // Followed by one byte, and by more than a word's bytes, as the word compare needs.
        for (const std::string tail : {"!", "!!!!!!!!!"})
        {
            EXPECT_EQ(consume(parser, text + tail), tail);
            EXPECT_EQ(consume(parser, text.substr(0, length - 1)), std::nullopt);
            for (std::size_t at = 0; at < length; ++at)
            {
                auto differing = text + tail;
                differing[at] = 'X';
                EXPECT_EQ(consume(parser, differing), std::nullopt) << "differing at " << at << " before " << tail;
            }
        }
    }
}

// An end token one byte long or longer is found wherever it first is, in the
// word read in line or past it, among bytes that differ from it in their high bit only.
TEST(SyntaxTest, EndTokensFoundAtAnyPlace)
{
    for (const std::string stop : {"x", "x;"})
    {
        const auto parser = toEndTokens({stop});
        for (std::size_t size = 0; size <= 20; ++size)
        {
            for (std::size_t at = 0; at <= size; ++at)
            {
                std::string input(size, '\xf8');
                for (std::size_t i = 0; i < size; i += 3)
                {
                    input[i] = 'a';
                }
                if (at < size)
                {
                    input.replace(at, std::string::npos, stop + input.substr(at));
                    input += stop;
                }
                SCOPED_TRACE(testing::Message() << "'" << stop << "' at " << at << " of " << input.size());
                const bool found = at < size && at != 0;
                EXPECT_EQ(consume(parser, input), found ? std::optional<std::string>(input.substr(at)) : std::nullopt);
            }
        }
    }
}
