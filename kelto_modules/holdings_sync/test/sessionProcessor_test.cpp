// Tests of SessionProcessor against a fake connector: refusals, staging, skips, counters.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <metrics/manager.hpp>

#include <holdings_sync/connectorError.hpp>
#include <holdings_sync/logEscape.hpp>
#include <holdings_sync/sessionProcessor.hpp>

#include "fakeConnector.hpp"
#include "logCapture.hpp"
#include "sessionBodies.hpp"

using namespace invsync::sync;
using synctest::FakeConnector;
using synctest::LogCapture;
using synctest::BodyPlan;
using synctest::Value;

namespace
{
const std::string kPackages = "kelto-states-inventory-packages";
const std::string kOk = R"({"status":"ok"})";
const std::string kNoop = R"({"status":"ok","noop":true})";

Value upsert(std::string data, std::string id = "pkg-1", std::string index = kPackages)
{
    return Value {.operation = 0, .id = std::move(id), .index = std::move(index), .data = std::move(data)};
}

class SessionProcessorTest : public ::testing::Test
{
protected:
    uint64_t counter(const std::string& name) const
    {
        return std::dynamic_pointer_cast<kelto::metrics::ICounter>(manager->get(name))->get();
    }

    SessionResult stage(std::vector<Value> values)
    {
        BodyPlan plan;
        plan.values = std::move(values);
        auto v = synctest::validated(plan);
        return processor.stageBulk(v.session, connector);
    }

    std::vector<std::string> warnings() const { return LogCapture::texts(synctest::kWarning); }

    LogCapture logs;
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    SessionProcessor processor {"cluster-a", manager, 0};
    FakeConnector connector;
};
} // namespace

TEST_F(SessionProcessorTest, AnOperationAboveDeleteRefusesTheWholeSessionBeforeAnything)
{
    auto bad = upsert("{}", "x");
    bad.operation = 2;
    const auto result = stage({upsert("{}"), bad, upsert("{}", "y")});
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, R"({"error":"Invalid operation","code":400})");
    EXPECT_FALSE(result.staged);
    EXPECT_TRUE(connector.callsSnapshot().empty());
    EXPECT_EQ(counter("sync.docs.indexed") + counter("sync.docs.skipped") + counter("sync.bytes.ingested"), 0U);
    EXPECT_TRUE(LogCapture::all().empty());
}

TEST_F(SessionProcessorTest, StagesTheDocumentWithTheReservedFieldsMerged)
{
    auto entry = upsert(R"({"package":{"name":"curl"},"kelto":{"agent":{"id":"999","extra":1},"cluster":"x"}})");
    auto versioned = upsert("{}", "pkg-2");
    versioned.version = 7;
    const auto result = stage({entry, versioned});
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, kOk);
    EXPECT_TRUE(result.staged);

    const std::string reserved =
        R"("kelto":{"agent":{"groups":["default"],"host":{"architecture":"x86_64","hostname":"web-1.example",)"
        R"("os":{"name":"Debian","platform":"debian","type":"linux","version":"12"}},"id":"007","name":"web-1",)"
        R"("version":"v5.0.0"},"cluster":{"name":"cluster-a"}})";
    const std::string first = R"({"kelto":{"agent":{"extra":1,"groups":["default"],"host":{"architecture":"x86_64",)"
                              R"("hostname":"web-1.example","os":{"name":"Debian","platform":"debian","type":"linux",)"
                              R"("version":"12"}},"id":"007","name":"web-1","version":"v5.0.0"},)"
                              R"("cluster":{"name":"cluster-a"}},"package":{"name":"curl"}})";
    const std::string second = "{" + reserved + "}";
    EXPECT_EQ(connector.callsSnapshot(),
              (std::vector<std::string> {"bulkIndex cluster-a_007_pkg-1 " + kPackages + " " + first,
                                         "bulkIndex cluster-a_007_pkg-2 " + kPackages + " " + second + " v7"}));
    EXPECT_EQ(counter("sync.docs.indexed"), 2U);
    EXPECT_EQ(counter("sync.bytes.ingested"), first.size() + second.size());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionProcessorTest, EachSkipReasonWarnsOncePerSession)
{
    const std::string prefix = "Skipping bulk entry for agent 007: ";
    auto deleteVulnerability = upsert("{}", "v", "kelto-states-vulnerabilities");
    deleteVulnerability.operation = 1;
    auto noData = upsert("{}", "nd");
    noData.data.reset();
    auto noId = upsert("{}");
    noId.id.reset();
    struct Case
    {
        const char* name;
        std::vector<Value> values;
        std::vector<std::string> expected; // the warnings before the staged-nothing one
    };
    const std::vector<Case> cases {
        {"foreign index", {upsert("{}", "a", "kelto-states-inventory-extra")},
         {prefix + "index 'kelto-states-inventory-extra' does not belong to the kelto-states-* family."}},
        {"vulnerabilities upsert and delete", {upsert("{}", "v", "kelto-states-vulnerabilities"), deleteVulnerability},
         {"Rejecting agent write to 'kelto-states-vulnerabilities' (agent 007): agents may clean it, never write it.",
          "Skipped 1 more bulk entry of agent 007 in this session, for the reasons logged above."}},
        {"no id", {noId}, {prefix + "DataValue is missing the required 'id' field."}},
        {"id not UTF-8", {upsert("{}", "bad\xC3\x28")}, {prefix + "DataValue 'id' is not valid UTF-8."}},
        {"id of 513 bytes", {upsert("{}", std::string(499, 'i'))},
         {prefix + "its _id is 513 bytes, over the indexer's 512-byte limit."}},
        {"upsert without data", {noData}, {prefix + "DataValue is missing the 'data' field for Upsert."}},
        {"empty data", {upsert("")}, {prefix + "DataValue body is not a JSON object."}},
        {"257 levels", {upsert(std::string(257, '[') + std::string(257, ']'))},
         {prefix + "DataValue body nests deeper than 256 levels."}},
        {"not objects", {upsert("[]"), upsert("null"), upsert("5"), upsert("nope")},
         {prefix + "DataValue body is not a JSON object.",
          "Skipped 3 more bulk entries of agent 007 in this session, for the reasons logged above."}},
        {"dotted kelto names",
         {upsert(R"({"kelto.agent.id":"1"})"), upsert(R"({"kelto.":1})"), upsert(R"({"kelto":{"agent.id":"1"}})"),
          upsert(R"({"kelto":{"a":[{"b.c":1}]}})")},
         {prefix + "DataValue body has a dotted member name that would expand into the kelto.* fields.",
          "Skipped 3 more bulk entries of agent 007 in this session, for the reasons logged above."}},
        // The parser refuses such text before serialisation could.
        {"text not UTF-8", {upsert("{\"a\":\"\xC3\x28\"}")}, {prefix + "DataValue body is not a JSON object."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        const auto skippedBefore = counter("sync.docs.skipped");
        const auto result = stage(c.values);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, kNoop);
        EXPECT_FALSE(result.staged);
        auto expected = c.expected;
        expected.push_back("Session from agent 007 staged nothing (" + std::to_string(c.values.size()) +
                           " document(s) skipped); answering no-op.");
        EXPECT_EQ(warnings(), expected);
        EXPECT_EQ(counter("sync.docs.skipped") - skippedBefore, c.values.size());
    }
    EXPECT_TRUE(connector.callsSnapshot().empty());
}

TEST_F(SessionProcessorTest, SkipsDoNotFailTheOtherEntries)
{
    auto remove = upsert("{}", "gone");
    remove.operation = 1;
    remove.data.reset();
    const std::string fourSpaces = "    ";
    const auto result = stage({upsert("{}", "a", "kelto-states-x"),
                               upsert("{}", "bad\xFF"),
                               remove,
                               upsert("{}", std::string(498, 'i')),
                               upsert("{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}", "deep"),
                               upsert(R"({"s":"[[[\"[[[","t":"]]]]"})", "strings"),
                               upsert("]]]" + std::string("{\"a\":") + std::string(255, '[') + std::string(255, ']') + "}",
                                      "stray"),
                               upsert(R"({"other":{"a.b":1},"keltox.a":2,".kelto":3})", "dots")});
    EXPECT_TRUE(result.staged);
    const auto calls = connector.callsSnapshot();
    ASSERT_EQ(calls.size(), 5U);
    EXPECT_EQ(calls[0], "bulkDelete cluster-a_007_gone " + kPackages);
    EXPECT_EQ(calls[1].rfind("bulkIndex cluster-a_007_" + std::string(498, 'i') + " ", 0), 0U);
    EXPECT_EQ(calls[2].rfind("bulkIndex cluster-a_007_deep ", 0), 0U);
    EXPECT_EQ(calls[3].rfind("bulkIndex cluster-a_007_strings ", 0), 0U);
    EXPECT_NE(calls[4].find(R"("keltox.a":2)"), std::string::npos);
    EXPECT_EQ(counter("sync.docs.indexed"), 5U);
    EXPECT_EQ(counter("sync.docs.skipped"), 3U);
    // The stray closing brackets do not lower the count: 3 + 1 + 255 would pass, 256 + 1 does not.
    connector.calls.clear();
    EXPECT_FALSE(stage({upsert("]]]{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}")}).staged);
}

// A processor without a manager stages what a counted one stages and counts it nowhere:
// the counted processor's counters hold its own work alone.
TEST_F(SessionProcessorTest, WithoutAManagerNothingIsCounted)
{
    SessionProcessor uncounted("cluster-a", nullptr, 0);
    BodyPlan plan;
    plan.values = {upsert("{}"), upsert("{}", "pkg-2")};
    auto v = synctest::validated(plan);
    const auto result = uncounted.stageBulk(v.session, connector);
    EXPECT_TRUE(result.staged);
    EXPECT_EQ(result.body, kOk);
    const auto staged = connector.callsSnapshot();
    EXPECT_EQ(staged.size(), 2U);
    EXPECT_EQ(counter("sync.docs.indexed") + counter("sync.docs.skipped") + counter("sync.bytes.ingested"), 0U);

    connector.calls.clear();
    EXPECT_TRUE(processor.stageBulk(v.session, connector).staged);
    EXPECT_EQ(connector.callsSnapshot(), staged);
    EXPECT_EQ(counter("sync.docs.indexed"), 2U);
}

TEST_F(SessionProcessorTest, CleansDeleteEachAcceptedIndexOnceInOrderThenFlush)
{
    BodyPlan plan;
    plan.payloadType = 2;
    plan.cleans = {"kelto-states-sca", "kelto-states-vulnerabilities", "kelto-states-sca", std::nullopt,
                   "kelto-states-fim-files", "other"};
    auto v = synctest::validated(plan);
    const auto result = processor.executeImmediate(v.session, connector);
    EXPECT_EQ(result.body, kOk);
    EXPECT_EQ(connector.callsSnapshot(),
              (std::vector<std::string> {"deleteByQuery kelto-states-fim-files 007 cluster-a",
                                         "deleteByQuery kelto-states-sca 007 cluster-a",
                                         "deleteByQuery kelto-states-vulnerabilities 007 cluster-a",
                                         "flush"}));
    EXPECT_EQ(warnings(),
              (std::vector<std::string> {
                  "Cleans from agent 007: ignoring index '' (not in the kelto-states-* family)."}));

    connector.calls.clear();
    LogCapture::clear();
    plan.cleans = {"foreign\tone", "another"};
    auto foreign = synctest::validated(plan);
    EXPECT_EQ(processor.executeImmediate(foreign.session, connector).body, kNoop);
    EXPECT_TRUE(connector.callsSnapshot().empty());
    EXPECT_EQ(warnings(),
              (std::vector<std::string> {
                  "Cleans from agent 007: ignoring index 'foreign\\x09one' (not in the kelto-states-* family)."}));
}

TEST_F(SessionProcessorTest, MetadataAndGroupsRunOneUpdateByQueryOverTheKeptIndices)
{
    struct Case
    {
        int8_t mode;
        size_t sourceLength;
    };
    for (const auto& c : {Case {2, 1809}, Case {3, 1517}, Case {4, 998}, Case {5, 706}, Case {6, 706}})
    {
        SCOPED_TRACE(c.mode);
        BodyPlan plan;
        plan.mode = c.mode == 6 ? 5 : c.mode;
        plan.payloadType = 0;
        plan.indices = {"kelto-states-sca", "foreign", "kelto-states-sca"};
        auto v = synctest::validated(plan);
        v.session.mode = c.mode;
        connector.calls.clear();
        LogCapture::clear();
        const auto result = processor.executeImmediate(v.session, connector);
        EXPECT_EQ(result.body, kOk);
        EXPECT_EQ(connector.callsSnapshot(),
                  (std::vector<std::string> {"updateByQuery kelto-states-sca,kelto-states-sca"}));
        EXPECT_EQ(connector.lastUpdateBody["script"]["source"].get<std::string>().size(), c.sourceLength);
        EXPECT_EQ(connector.lastUpdateBody["query"]["bool"]["must"][1]["term"]["kelto.cluster.name"], "cluster-a");
        EXPECT_EQ(warnings(),
                  (std::vector<std::string> {"Metadata/groups session from agent 007: ignoring declared index "
                                             "'foreign' (not in the kelto-states-* family)."}));
    }

    BodyPlan none;
    none.mode = 2;
    none.payloadType = 0;
    none.indices = {"foreign"};
    auto v = synctest::validated(none);
    connector.calls.clear();
    EXPECT_EQ(processor.executeImmediate(v.session, connector).body, kNoop);
    EXPECT_TRUE(connector.callsSnapshot().empty());
}

TEST_F(SessionProcessorTest, AgentDeletionDeletesEveryStateIndexAndFlushes)
{
    const auto result = processor.executeDeleteAgent("007", connector);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, kOk);
    EXPECT_EQ(connector.callsSnapshot(),
              (std::vector<std::string> {"deleteByQuery kelto-states-* 007 cluster-a", "flush"}));
    EXPECT_EQ(LogCapture::texts(synctest::kInfo),
              (std::vector<std::string> {"Deletion of agent 007 state documents completed (kelto-states-*)."}));

    LogCapture::clear();
    connector.failOn("flush",
                     [] { throw invsync::indexer::ConnectorError("gone", invsync::indexer::ConnectorError::Cause::Other); });
    EXPECT_THROW(processor.executeDeleteAgent("007", connector), invsync::indexer::ConnectorError);
    EXPECT_TRUE(LogCapture::all().empty());
}

TEST(EscapeForLog, CutsAndEscapes)
{
    EXPECT_EQ(escapeForLog(std::string(70, 'a')), std::string(64, 'a') + "...");
    EXPECT_EQ(escapeForLog(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(escapeForLog("a\tb\\c\x7f\xc3"), "a\\x09b\\x5cc\\x7f\\xc3");
}

TEST(EscapeForLog, EscapeTable)
{
    const std::vector<std::pair<std::string, std::string>> rows {
        {"plain", "plain"},
        {"a\nb", R"(a\x0ab)"},
        {"\r\t", R"(\x0d\x09)"},
        {"\x01\x1f\x7f", R"(\x01\x1f\x7f)"},
        {"back\\slash", R"(back\x5cslash)"},
        {"q\"/", "q\"/"},
        {"\xc3\xa9", R"(\xc3\xa9)"},
        {"\xff", R"(\xff)"},
        {"\b\f", R"(\x08\x0c)"},
    };
    for (const auto& [text, shown] : rows)
    {
        EXPECT_EQ(escapeForLog(text), shown) << testing::PrintToString(text);
    }
}
