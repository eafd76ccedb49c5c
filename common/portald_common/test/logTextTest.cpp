#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <portald_common/logText.hpp>

TEST(BoundedLogText, EscapeTable)
{
    const std::vector<std::pair<std::string, std::string>> rows {
        {"plain", "plain"},
        {"a\nb", R"(a\nb)"},
        {"\r\t", R"(\r\t)"},
        {"\x01\x1f\x7f", R"(\x01\x1f\x7f)"},
        {"back\\slash", "back\\slash"},
        {"q\"/", "q\"/"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", "\xff"},
        {"\b\f", R"(\x08\x0c)"},
    };
    for (const auto& [text, shown] : rows)
    {
        EXPECT_EQ(portald::common::boundedLogText(text), shown) << testing::PrintToString(text);
    }
    EXPECT_EQ(portald::common::boundedLogText(std::string(129, 'a')), std::string(128, 'a') + "...");
    EXPECT_EQ(portald::common::boundedLogText(std::string(128, 'a')), std::string(128, 'a'));
}
