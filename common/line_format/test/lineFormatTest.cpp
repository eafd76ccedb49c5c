#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/logging/lineFormat.hpp>

namespace
{
struct Row
{
    std::string text;
    std::string plain;
    std::string json;
};

// The same texts stand in the tables of every other escaper's tests.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table {
        {"plain", "plain", R"("plain")"},
        {"a\nb", R"(a\nb)", R"("a\nb")"},
        {"\r\t", R"(\r\t)", R"("\r\t")"},
        {"\x01\x1f\x7f", R"(\x01\x1f\x7f)", "\"\\u0001\\u001f\x7f\""},
        {"back\\slash", "back\\slash", R"("back\\slash")"},
        {"q\"/", "q\"/", R"("q\"/")"},
        {"\xc3\xa9", "\xc3\xa9", "\"\xc3\xa9\""},
        {"\xff", "\xff", "\"\xef\xbf\xbd\""},
        {"\b\f", R"(\x08\x0c)", R"("\b\f")"},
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
    }
}
