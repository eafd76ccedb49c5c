// Test of the database daemon's HTTP string escapes against a table of texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jsonText.hpp"

// What the API's answers hold for texts read from the database.
TEST(KdbJsonText, EscapeTable)
{
    const std::vector<std::pair<std::string, std::string>> rows {
        {"plain", R"("plain")"},
        {"a\nb", R"("a\nb")"},
        {"\r\t", R"("\r\t")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"back\\slash", R"("back\\slash")"},
        {"q\"/", R"("q\"/")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"\xff", "\"\xff\""},
        {"\b\f", R"("\b\f")"},
    };
    for (const auto& [text, quoted] : rows)
    {
        std::string out;
        kdb::http::ObjectWriter writer(out);
        writer.text("name", text);
        writer.close();
        EXPECT_EQ(out, "{\"name\":" + quoted + "}") << testing::PrintToString(text);
    }
}
