// Tests of holdsEscapedNul: only the escape inside a string counts, not one outside or escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json_nesting/escapedNul.hpp>

TEST(EscapedNul, OnlyAnEscapeInsideAStringCounts)
{
    const std::vector<std::pair<std::string, bool>> cases {
        {R"({"name":"a\u0000b"})", true},
        {R"({"a\u0000":1})", true},
        {R"(["x","\u0000"])", true},
        {R"({"name":"a\\u0000"})", false}, // an escaped backslash, then plain text
        {R"({"name":"\u00001"})", true},
        {R"({"name":"\u0001"})", false},
        {R"({"name":"\u000"})", false},
        {R"({"name":"\"\u0000"})", true},
        {R"({"id":5})", false},
        {R"({"name":"a"} \u0000)", false}, // outside any string: the parser refuses it
        {R"({"name":"\)", false},
        {"", false},
    };
    for (const auto& [text, holds] : cases)
    {
        EXPECT_EQ(json_nesting::holdsEscapedNul(text), holds) << text;
    }
}
