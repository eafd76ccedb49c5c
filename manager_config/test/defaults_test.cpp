// Tests of the defaults walk: every section filled, order, nested objects, values kept.
#include <gtest/gtest.h>

#include <rapidjson/pointer.h>

#include "conversion.hpp"

using namespace manager_config;
using manager_config::test::compact;
using manager_config::test::config;
using manager_config::test::convertXml;
using manager_config::test::readData;

namespace
{
// Feeds small XML bodies through the conversion with defaults switched on and compares pieces of
// the resulting JSON as compact text, so member order counts as well as values. This string
// carries the indexer host and cluster key that the bodies build on; a test appends the section it
// is about. The last two tests skip that path and call applyDefaults and resolveRef directly.
const char* kRequired = "<indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>"
                        "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>";

// Reparses the serialized JSON, so the tests see what the converter writes out rather than its
// in-memory document.
rapidjson::Document effective(const std::string& body)
{
    rapidjson::Document document;
    document.Parse(convertXml(config(body), true).json.c_str());
    return document;
}

// Gives compact JSON text, so a string value keeps its quotes: an empty one reads as two quote
// characters. That keeps it apart from a missing member, whose marker is not valid JSON.
std::string at(const rapidjson::Document& document, const char* pointer)
{
    const auto* value = rapidjson::Pointer(pointer).Get(document);
    return value == nullptr ? "<absent>" : compactJson(*value);
}
} // namespace

TEST(Defaults, MinimalFileGivesEverySectionWithItsDefaults)
{
    auto result = convertXml(readData("minimal.conf"), true);
    ASSERT_FALSE(result.fatal);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.json, compact(readData("minimal.effective.json")));
}

TEST(Defaults, WrittenMembersComeFirstThenTheSchemaOrder)
{
    auto document = effective(kRequired);
    // Only the key was written, so it leads; the filled members follow it.
    EXPECT_EQ(at(document, "/cluster"),
              R"({"key":"c98b62a9b6169ac5f67dae55ae4a9088","name":"kelto","node_name":"node01","node_type":"master",)"
              R"("port":1516,"bind_addr":"127.0.0.1","nodes":["127.0.0.1"],"hidden":false})");
}

TEST(Defaults, LegacyListenerIsOffUnlessItsBlockIsWritten)
{
    EXPECT_EQ(at(effective(kRequired), "/remote/legacy"),
              R"({"enabled":false,"ca_delivery":true,"port":1514,"protocol":["tcp"],"ipv6":false,)"
              R"("queue_size":131072,"rids_closing_time":"5m","connection_overtake_time":60})");
    // An empty block is enough to turn the listener on: enabled is filled with true here, but with
    // false when the block is missing.
    auto written = effective(std::string(kRequired) + "<remote><legacy/></remote>");
    EXPECT_EQ(at(written, "/remote/legacy/enabled"), "true");
    EXPECT_EQ(at(written, "/remote/legacy/local_ip"), "<absent>");
}

TEST(Defaults, NestedObjectsAreCompleted)
{
    auto force = effective(std::string(kRequired) + "<auth><force><enabled>no</enabled></force></auth>");
    // The written enabled stays in front, and disconnected_time, absent from the input, is created
    // whole with its own inner defaults.
    EXPECT_EQ(at(force, "/auth/force"),
              R"({"enabled":false,"key_mismatch":true,"disconnected_time":{"enabled":true,"value":"1h"},)"
              R"("after_registration_time":"1h"})");

    auto backup = effective(std::string(kRequired) + "<kdb><backup/></kdb>");
    EXPECT_EQ(at(backup, "/kdb"), R"({"backup":{"global":{"enabled":true,"interval":"1d","max_files":3}}})");
}

TEST(Defaults, WrittenValuesAreNeverReplacedOrMerged)
{
    auto document = effective(std::string(kRequired)
                              + "<logging><log_format>json</log_format></logging>"
                                "<remote><https><ca></ca></https></remote>");
    // A written list is kept as it stands, with no default items added to it.
    EXPECT_EQ(at(document, "/logging/log_format"), R"(["json"])");
    // An empty element counts as written: its empty string stays.
    EXPECT_EQ(at(document, "/remote/https/ca"), R"("")");
    EXPECT_EQ(at(document, "/remote/https/verification_mode"), "<absent>");
}

TEST(Defaults, MembersOfTheWrongTypeAreLeftAlone)
{
    // Text where the schema has an object stays a string; the walk neither replaces it nor adds
    // members beneath it.
    auto document = effective(std::string(kRequired) + "<remote>text</remote><auth><force>yes</force></auth>");
    EXPECT_EQ(at(document, "/remote"), R"("text")");
    EXPECT_EQ(at(document, "/auth/force"), R"("yes")");
}

TEST(Defaults, SecondWalkAddsNothing)
{
    rapidjson::Document document;
    Problems problems;
    ASSERT_FALSE(parseXmlText(readData("worker.conf"), document, problems));
    // Added members must come from the document's own allocator, because RapidJSON values do not
    // own their memory separately.
    applyDefaults(schemaDocument(), schemaDocument(), document, document.GetAllocator());
    auto once = compactJson(document);
    applyDefaults(schemaDocument(), schemaDocument(), document, document.GetAllocator());
    EXPECT_EQ(compactJson(document), once);
}

TEST(Defaults, ResolveRefFollowsPointersAndChains)
{
    rapidjson::Document root;
    root.Parse(R"({"a":{"$ref":"#/b"},"b":{"$ref":"#/c/1"},"c":[0,{"x~/y":{"v":1}}],)"
               R"("d":{"$ref":"#/c/1/x~0~1y"},"e":{"$ref":"#/missing"},"f":{"$ref":"#"},"g":{"$ref":"x"}})");
    // The chain runs from a to #/b, then to #/c/1, the second item of the array.
    EXPECT_EQ(compactJson(resolveRef(root["a"], root)), R"({"x~/y":{"v":1}})");
    // In a pointer ~0 stands for "~" and ~1 for "/", so x~0~1y finds the member x~/y.
    EXPECT_EQ(compactJson(resolveRef(root["d"], root)), R"({"v":1})");
    // Addresses are compared: a reference that cannot be followed gives back the very node passed
    // in, not a copy or an error.
    EXPECT_EQ(&resolveRef(root["e"], root), &root["e"]);
    EXPECT_EQ(&resolveRef(root["f"], root), &root);
    EXPECT_EQ(&resolveRef(root["g"], root), &root["g"]);
}
