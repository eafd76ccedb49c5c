// Tests of the bulk action lines' JSON strings and the queued documents' action lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulkBody.hpp"
#include "libraryLog.hpp"
#include "syncCore.hpp"

namespace search_bridge
{
namespace
{
std::string joined(const BulkBody& body)
{
    std::string text;
    for (const auto piece : body.pieces())
    {
        text += piece;
    }
    return text;
}

// The bulk action line quotes the index and the id as the engine writes JSON
// strings: short escapes where JSON has them, bytes that are not UTF-8 replaced.
TEST(TextForms, BulkIdIsAJsonString)
{
    const std::vector<SyncOperation> operations {
        {BulkAction::Delete, "states", "a\n\"\\\x01\b", "", "", 0},
        {BulkAction::Delete, "states", "\xc3\xa9\xff", "", "", 1},
    };
    EXPECT_EQ(buildSyncBulkBody(operations, 0, 2),
              R"({"delete":{"_index":"states","_id":"a\n\"\\\u0001\b"}})" "\n"
              "{\"delete\":{\"_index\":\"states\",\"_id\":\"\xc3\xa9\xef\xbf\xbd\"}}\n");
}

// The queued documents' action lines the same way, plain texts as they are.
TEST(TextForms, QueuedDocumentsActionLinesQuoteTheirTexts)
{
    const std::vector<QueuedDocument> batch {
        {"kelto-events-v5-2026.12.29", "0DzO1-ab_C", R"({"a":1})", BulkAction::Create},
        {"states~*", "a\n\"\\\x01\x7f", "{}", BulkAction::Index},
        {"states", "\xc3\xa9\xff", "", BulkAction::Delete},
        {"events", "", "{\"b\":\"x\ny\"}", BulkAction::CreateWithoutId},
        // Past the first sixteen bytes and within them.
        {"kelto-events-v5-2026.12.29", "0123456789abcdef\x01", "{}", BulkAction::Index},
        {"kelto-events-v5-2026.12.29", "0\"23456789abcdefgh", "{}", BulkAction::Index},
        {"kelto-events-v5-2026.12.29", "x", "{}", BulkAction::Create},
    };
    BulkBody built;
    built.build(batch, 0, batch.size());
    // Sent as they are, each document's text where it was queued.
    const auto body = joined(built);
    EXPECT_EQ(built.size(), body.size());
    EXPECT_EQ(built.pieces().at(1).data(), batch[0].data().data()) << "a document is not copied into the body";
    EXPECT_EQ(body,
              R"({"create":{"_index":"kelto-events-v5-2026.12.29","_id":"0DzO1-ab_C"}})" "\n"
              R"({"a":1})" "\n"
              R"({"index":{"_index":"states~*","_id":"a\n\"\\\u0001)" "\x7f" R"("}})" "\n"
              "{}\n"
              "{\"delete\":{\"_index\":\"states\",\"_id\":\"\xc3\xa9\xef\xbf\xbd\"}}\n"
              R"({"create":{"_index":"events"}})" "\n"
              "{\"b\":\"x y\"}\n"
              R"({"index":{"_index":"kelto-events-v5-2026.12.29","_id":"0123456789abcdef\u0001"}})" "\n"
              "{}\n"
              R"({"index":{"_index":"kelto-events-v5-2026.12.29","_id":"0\"23456789abcdefgh"}})" "\n"
              "{}\n"
              R"({"create":{"_index":"kelto-events-v5-2026.12.29","_id":"x"}})" "\n"
              "{}\n");
}

// A sender's body is built again for each bulk: it reads only the batch it was built from last.
TEST(TextForms, ABulkBodyBuiltAgainReadsItsNewBatch)
{
    const std::vector<QueuedDocument> first {{"events", "1", "{}", BulkAction::Create}};
    const std::vector<QueuedDocument> second {{"states", "2", R"({"b":2})", BulkAction::Index},
                                              {"states", "3", "", BulkAction::Delete}};
    const std::vector<QueuedDocument> none;
    BulkBody body;
    body.build(first, 0, first.size());
    EXPECT_EQ(joined(body), R"({"create":{"_index":"events","_id":"1"}})" "\n{}\n");
    body.build(second, 0, second.size());
    EXPECT_EQ(joined(body), R"({"index":{"_index":"states","_id":"2"}})" "\n" R"({"b":2})" "\n"
                            R"({"delete":{"_index":"states","_id":"3"}})" "\n");
    EXPECT_EQ(body.size(), joined(body).size());
    body.build(none, 0, 0);
    EXPECT_EQ(joined(body), "");
    EXPECT_EQ(body.size(), 0U);
}

TEST(TextForms, LogTextIsBoundedInTheManagerLogForm)
{
    EXPECT_EQ(boundedText("a\nb\\\x01\x7f\xff"), "a\\nb\\\\x01\\x7f\xff");
    EXPECT_EQ(boundedText(std::string(257, 'a')), std::string(256, 'a') + "...");
    EXPECT_EQ(boundedText(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(boundedText("a\nbcd", 3), R"(a\nb...)");
}
} // namespace
} // namespace search_bridge
