// Tests of the state checksum against a fake connector: paging, shared hashes, mismatches.
#include <gtest/gtest.h>

#include <cstdio>

#include <openssl/evp.h>

#include <holdings_sync/sessionProcessor.hpp>

#include "fakeConnector.hpp"
#include "logCapture.hpp"
#include "sessionBodies.hpp"

using namespace invsync::sync;
using synctest::FakeConnector;
using synctest::LogCapture;
using synctest::BodyPlan;
using synctest::StoredDoc;

namespace
{
// Checks how SessionProcessor answers an agent's checksum claim over its stored documents. The
// processor reads the document hashes page by page in ascending order, joins their texts and
// compares the SHA-1 of the result with the claim. Tests put documents in the fake connector, call
// check, then look at the result, the recorded searches and the captured log. The expected digest
// is computed here from the hashes the test itself joined. The later tests replace the connector's
// responses or make it throw, to fix which odd answers end the paging and which fail the call.
std::string sha1Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    // Two hex digits and the terminator. SHA-1 gives 20 bytes, so the text comes to 40 lowercase
    // characters.
    char byte[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// A 40-character hash text that sorts by its number.
std::string hashText(size_t n)
{
    // Forty digits and the terminator. Without the zero padding, "10" would sort before "9" and
    // the joined order would no longer follow the numbers.
    char text[41];
    std::snprintf(text, sizeof(text), "%040zu", n);
    return text;
}

class StateChecksumTest : public ::testing::Test
{
protected:
    void store(const std::string& hash, const std::string& agent = "007")
    {
        // The hash fills both remaining places. MalformedHitsFailTheCall puts a number in the last
        // one to get a hash that is not a string.
        connector.docs.push_back(StoredDoc {agent, hash, hash});
    }

    SessionResult check(const std::string& checksum, int32_t pageSize = 1000)
    {
        // A new processor for each call takes the page size under test and carries nothing over
        // from an earlier check.
        SessionProcessor processor("cluster-a", nullptr, pageSize);
        BodyPlan plan;
        plan.mode = 1;
        plan.payloadType = 3;
        plan.checksumIndex = "kelto-states-fim-files";
        plan.checksum = checksum;
        validated = synctest::validated(plan);
        // Runs on the test's own thread, so the recorded searches are complete when this returns
        // and exceptions reach the test directly.
        return processor.executeImmediate(validated.session, connector);
    }

    LogCapture logs;
    FakeConnector connector;
    synctest::Validated validated;
};
} // namespace

TEST_F(StateChecksumTest, NoDocumentsIsTheDigestOfNothing)
{
    // Belongs to another agent, so it must not count. If it did, the digest would differ from that
    // of empty input and the answer would be 409.
    store(hashText(1), "008");
    // This is the SHA-1 of zero bytes, the right claim for an agent without documents.
    const auto result = check("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"status":"ok"})");
    EXPECT_FALSE(result.staged);
    // A page with fewer hits than its size is the last, so an empty one ends the paging without a
    // count or a second page.
    ASSERT_EQ(connector.searches.size(), 1U);
    EXPECT_EQ(connector.searches[0], nlohmann::json::parse(R"({
        "query":{"bool":{"must":[{"term":{"kelto.agent.id":"007"}},{"term":{"kelto.cluster.name":"cluster-a"}}]}},
        "_source":["checksum.hash.sha1"],"sort":[{"checksum.hash.sha1":"asc"}],"size":1000})"));
    EXPECT_TRUE(LogCapture::all().empty());
}

TEST_F(StateChecksumTest, PagesWithSearchAfterTheLastHash)
{
    struct Case
    {
        size_t documents;
        int32_t pageSize;
        size_t pages;
    };
    // Three documents in pages of 3 fill the first page, so a second, empty one is needed to find
    // the end. 2500 in pages of 1000 give 1000, 1000 and 500. Five in a page of 1000 finish at
    // once.
    for (const auto& c : {Case {3, 3, 2}, Case {2500, 1000, 3}, Case {5, 1000, 1}})
    {
        SCOPED_TRACE(c.documents);
        connector.docs.clear();
        connector.searches.clear();
        std::string joined;
        // Stored from the highest hash down, so the digest matches only if the hashes are read in
        // sorted order.
        for (size_t i = c.documents; i > 0; --i)
        {
            store(hashText(i));
        }
        for (size_t i = 1; i <= c.documents; ++i)
        {
            joined += hashText(i);
        }
        EXPECT_EQ(check(sha1Hex(joined), c.pageSize).status, 200);
        // Each full page is followed by the count of the documents sharing its last hash.
        std::vector<nlohmann::json> pages;
        for (const auto& search : connector.searches)
        {
            if (search.contains("sort"))
            {
                pages.push_back(search);
            }
        }
        ASSERT_EQ(pages.size(), c.pages);
        // Only the last page lacks a count: 3 pages come with 2 counts, 5 searches in all.
        EXPECT_EQ(connector.searches.size(), 2 * c.pages - 1);
        EXPECT_FALSE(pages[0].contains("search_after"));
        for (size_t page = 1; page < c.pages; ++page)
        {
            // With unique hashes, the page at index 2 of the 2500 documents continues after hash
            // 2000.
            EXPECT_EQ(pages[page]["search_after"],
                      nlohmann::json::array({hashText(page * static_cast<size_t>(c.pageSize))}));
        }
    }
}

TEST_F(StateChecksumTest, DocumentsSharingAHashAcrossAPageBoundaryAllCount)
{
    for (const auto& hash : {"a", "b", "b", "b", "c"})
    {
        store(hashText(hash[0]));
    }
    // The first page ends on the first b, and continuing after that hash skips the other two. The
    // count of 3 lets the processor add them; without it the digest would cover only a, b and c.
    const auto joined = hashText('a') + hashText('b') + hashText('b') + hashText('b') + hashText('c');
    EXPECT_EQ(check(sha1Hex(joined), 2).status, 200);
    // page a,b; count of b; page c
    ASSERT_EQ(connector.searches.size(), 3U);
    // Only the total is wanted, so no hits are fetched. track_total_hits asks for an exact total
    // where the indexer would otherwise stop counting at its default limit.
    EXPECT_EQ(connector.searches[1]["size"], 0);
    EXPECT_EQ(connector.searches[1]["track_total_hits"], true);
    EXPECT_EQ(connector.searches[1]["query"]["bool"]["must"][2]["term"]["checksum.hash.sha1"], hashText('b'));
}

TEST_F(StateChecksumTest, MismatchAnswers409AndLogsTheClaimEscaped)
{
    store(hashText(1));
    const auto upper = [](std::string s)
    {
        for (auto& c : s)
        {
            // toupper is undefined for negative values, which a plain char can hold, hence the
            // cast.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return s;
    };
    const auto computed = sha1Hex(hashText(1));
    // A digest without letters would be the same in capitals, and the 409 below would then prove
    // nothing about case.
    ASSERT_NE(computed, upper(computed));
    const auto result = check(upper(computed));
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"status":"checksum_mismatch"})");

    // The first mismatch was logged too; dropping it leaves only the message of the next check.
    LogCapture::clear();
    check("claim\nforged line");
    // The newline in the claim must appear as the text \x0a, so that a claim cannot start a log
    // line of its own.
    EXPECT_EQ(LogCapture::texts(synctest::kDebug),
              (std::vector<std::string> {"Checksum mismatch for agent 007 on 'kelto-states-fim-files': agent claims "
                                         "claim\\x0aforged line, manager calculated " +
                                         computed + "."}));
}

TEST_F(StateChecksumTest, MalformedHitsFailTheCall)
{
    connector.docs.push_back(StoredDoc {"007", hashText(1), 12345});
    EXPECT_THROW(check("x"), nlohmann::json::type_error);

    connector.docs.clear();
    // Here "sort" is a string where the paging expects an array.
    connector.searchOverride = [](const nlohmann::json&)
    { return nlohmann::json::parse(R"({"hits":{"hits":[{"_source":{},"sort":"not-an-array"}]}})"); };
    EXPECT_THROW(check("x"), nlohmann::json::type_error);

    // Shapes without hits end the paging without error.
    for (const char* response : {R"([])", R"({"hits":[]})", R"({"hits":{"hits":{}}})", R"({"hits":{"hits":null}})"})
    {
        connector.searchOverride = [response](const nlohmann::json&) { return nlohmann::json::parse(response); };
        // No hits means no hashes, so these responses lead to the digest of empty input and match
        // the claim.
        EXPECT_EQ(check("da39a3ee5e6b4b0d3255bfef95601890afd80709").status, 200) << response;
    }
}

TEST_F(StateChecksumTest, AFullPageThatDoesNotMoveFailsNamingTheIndex)
{
    // Two hits fill a page of 2, which calls for another page, but neither gives a hash or sort
    // value to continue after. Asking again would return the same page without end, so the
    // processor throws.
    connector.searchOverride = [](const nlohmann::json&)
    { return nlohmann::json::parse(R"({"hits":{"hits":[{"_source":{}},{"_source":{},"sort":[]}]}})"); };
    try
    {
        check("x", 2);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("'kelto-states-fim-files'"), std::string::npos) << e.what();
    }
    // The error comes after the first page, before any count or repeated search.
    EXPECT_EQ(connector.searches.size(), 1U);
}

TEST_F(StateChecksumTest, ASearchFailurePropagates)
{
    connector.failOn("search",
                     [] { throw invsync::indexer::ConnectorError("5xx", invsync::indexer::ConnectorError::Cause::ServerError); });
    // The processor does not turn the error into a result; its cause is left for the caller to map
    // to an answer.
    EXPECT_THROW(check("x"), invsync::indexer::ConnectorError);
}
