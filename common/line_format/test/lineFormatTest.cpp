// Tests of the log line forms: a table of texts and their escapes, and the bounded forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <line_format/lineFormat.hpp>

namespace
{
struct Row
{
    std::string text;
    std::string plain;
    std::string json;
    std::string printable;
};

// The same texts stand in the tables of every other escaper's tests.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table {
        {"plain", "plain", R"("plain")", "plain"},
        {"a\nb", R"(a\nb)", R"("a\nb")", R"(a\x0ab)"},
        {"\r\t", R"(\r\t)", R"("\r\t")", R"(\x0d\x09)"},
        {"\x01\x1f\x7f", R"(\x01\x1f\x7f)", "\"\\u0001\\u001f\x7f\"", R"(\x01\x1f\x7f)"},
        {"back\\slash", "back\\slash", R"("back\\slash")", R"(back\x5cslash)"},
        {"q\"/", "q\"/", R"("q\"/")", "q\"/"},
        {"\xc3\xa9", "\xc3\xa9", "\"\xc3\xa9\"", R"(\xc3\xa9)"},
        {"\xff", "\xff", "\"\xef\xbf\xbd\"", R"(\xff)"},
        {"\b\f", R"(\x08\x0c)", R"("\b\f")", R"(\x08\x0c)"},
        // One U+FFFD per maximal ill-formed prefix: a cut sequence is one, a surrogate three.
        {"\xe2\x82z", "\xe2\x82z", "\"\xef\xbf\xbdz\"", R"(\xe2\x82z)"},
        {"\xf0\x9f\x98", "\xf0\x9f\x98", "\"\xef\xbf\xbd\"", R"(\xf0\x9f\x98)"},
        {"\xed\xa0\x80", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", R"(\xed\xa0\x80)"},
    };
    return table;
}
} // namespace

TEST(LineFormat, EscapeTable)
{
    for (const auto& row : rows())
    {
        std::string plain;
        base::logging::appendEscapedPlain(plain, row.text);
        EXPECT_EQ(plain, row.plain) << testing::PrintToString(row.text);
        std::string json;
        base::logging::appendJsonString(json, row.text);
        EXPECT_EQ(json, row.json) << testing::PrintToString(row.text);
        std::string printable;
        base::logging::appendEscapedPrintable(printable, row.text);
        EXPECT_EQ(printable, row.printable) << testing::PrintToString(row.text);
    }
}

// The bound counts bytes of the text, not of its escaped form.
TEST(LineFormat, BoundedFormsCutTheTextThenEscape)
{
    EXPECT_EQ(base::logging::boundedPrintable("a\\\x9b" "d", 3), R"(a\x5c\x9b...)");
    EXPECT_EQ(base::logging::boundedPrintable("abc", 3), "abc");
    EXPECT_EQ(base::logging::boundedPlain("abc", 3), "abc");
    EXPECT_EQ(base::logging::boundedPlain("abcd", 3), "abc...");
    EXPECT_EQ(base::logging::boundedPlain("a\n\x01" "d", 3), R"(a\n\x01...)");
    EXPECT_EQ(base::logging::boundedPlain("", 0), "");
    EXPECT_EQ(base::logging::boundedPlain("a", 0), "...");
}
