// Tests of the shortened indexer failure texts and the truncation with an ellipsis.
#include <string>

#include <gtest/gtest.h>

#include <iocsync/errorSummary.hpp>

namespace
{
TEST(IocSyncErrorSummary, ShortensIndexerFailureTexts)
{
    // Both lengths exceed a limit: a reason of 200 characters is cut to 157 plus dots (160), and a
    // plain text of 450 to 397 plus dots (400).
    const std::string longReason(200, 'r');
    const std::string longText(450, 'x');
    // The cases cover each fallback: "{not json" fails to parse and leaves the prefix, a body
    // without "error" adds no parentheses, and a text that starts with the brace gets the default
    // prefix.
    const std::vector<std::pair<std::string, std::string>> cases {
        {R"(Search failed, Response: {"error":{"type":"index_not_found","reason":"no such index"}})",
         "Search failed (index_not_found: no such index)"},
        {R"({"error":"boom"})", "Indexer error (boom)"},
        {R"(Bad answer: {not json)", "Bad answer"},
        {R"(Refused. {"error":{"type":"t"}})", "Refused (t)"},
        {R"(Refused {"status":500})", "Refused"},
        {R"(Refused {"error":{"reason":")" + longReason + R"("}})", "Refused (" + std::string(157, 'r') + "...)"},
        {"plain failure", "plain failure"},
        {longText, std::string(397, 'x') + "..."},
    };
    for (const auto& [text, summary] : cases)
    {
        EXPECT_EQ(ioc::sync::summarizeIndexerError(text), summary) << text;
    }
}

TEST(IocSyncErrorSummary, TruncatesWithAnEllipsisOnlyWhenItFits)
{
    EXPECT_EQ(ioc::sync::truncateWithEllipsis("abcdef", 6), "abcdef");
    EXPECT_EQ(ioc::sync::truncateWithEllipsis("abcdef", 5), "ab...");
    // Three is the largest limit that is cut without dots.
    EXPECT_EQ(ioc::sync::truncateWithEllipsis("abcdef", 3), "abc");
    EXPECT_EQ(ioc::sync::truncateWithEllipsis("abcdef", 0), "");
}
} // namespace
