// Tests of nestsWithin: depths at and over the limit, brackets inside strings and escapes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <json_nesting/jsonNesting.hpp>

namespace
{
struct Case
{
    std::string text;
    std::size_t limit;
    bool within;
};

void expectAll(const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        EXPECT_EQ(json_nesting::nestsWithin(c.text, c.limit), c.within) << c.text.substr(0, 40) << " limit " << c.limit;
    }
}
} // namespace

TEST(JsonNesting, DepthAgainstTheLimit)
{
    expectAll({
        {"", 0, true},
        {"{}", 0, false},
        {"{}", 1, true},
        {std::string(256, '[') + std::string(256, ']'), 256, true},
        {std::string(257, '[') + std::string(257, ']'), 256, false},
        {std::string(257, '{'), 256, false},
        {R"({"a":[{}]})", 3, true},
        {R"({"a":[{}]})", 2, false},
        // Depth comes back down between siblings.
        {"[[],[],{}]", 2, true},
        // Stray closers do not buy room for later openers.
        {"]]][[", 2, true},
        {"]]}[[[", 2, false},
    });
}

TEST(JsonNesting, StringsAndEscapes)
{
    expectAll({
        {R"("[[[{{{")", 0, true},
        {R"(["[[[",{}])", 2, true},
        // Closers inside a string do not lower the depth.
        {R"(["]]]",[[]]])", 2, false},
        // An escaped quote keeps the string open; an escaped backslash does not.
        {R"("\"[[[")", 0, true},
        {R"("\\"[[)", 1, false},
        {"\"" + std::string(300, '[') + "\\\"\"", 256, true},
        {R"({"k\u005b":"\\\\"})", 1, true},
        // Unterminated: the rest is string, and a trailing backslash reads nothing past the end.
        {R"([["[[[)", 2, true},
        {R"("[[\)", 0, true},
        {R"([["\)", 2, true},
    });
}
