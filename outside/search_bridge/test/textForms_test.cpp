#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libraryLog.hpp"
#include "syncCore.hpp"

namespace search_bridge
{
namespace
{
// The bulk action line quotes the index and the id.
TEST(TextForms, BulkIdEscapeTable)
{
    const std::vector<std::pair<std::string, std::string>> rows {
        {"plain", R"("plain")"},
        {"a\nb", R"("a\nb")"},
        {"\r\t", R"("\r\t")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"back\\slash", R"("back\\slash")"},
        {"q\"/", R"("q\"/")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"\xff", "\"\xef\xbf\xbd\""},
        {"\b\f", R"("\b\f")"},
    };
    for (const auto& [text, quoted] : rows)
    {
        const std::vector<SyncOperation> operations {{BulkAction::Delete, "states", text, "", "", 0}};
        EXPECT_EQ(buildSyncBulkBody(operations, 0, 1), R"({"delete":{"_index":"states","_id":)" + quoted + "}}\n")
            << testing::PrintToString(text);
    }
}

TEST(TextForms, LogTextEscapeTable)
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
        EXPECT_EQ(boundedText(text), shown) << testing::PrintToString(text);
    }
    EXPECT_EQ(boundedText(std::string(257, 'a')), std::string(256, 'a') + "...");
    EXPECT_EQ(boundedText(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(boundedText("a\nbcd", 3), R"(a\nb...)");
}
} // namespace
} // namespace search_bridge
