// Tests of the validator's reports on small schemas: first failures, every failure in
// order, alternatives and broken schemas refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <kconf_validator/validator.hpp>

namespace
{
using kconf_validator::Mode;
using kconf_validator::Schema;

// Compiles small schemas, validates literal documents against them and compares the results, often
// as the exact text of the whole report. The fixture holds one configuration-like schema, which a
// table of first-failure cases and the tests that continue on errors share. Separate tests cover
// anyOf, oneOf and dependencies, and schemas whose construction must throw. parse turns the
// literals into documents, while compact and keywords reduce reports to values that can be
// compared.
rapidjson::Document parse(const char* text)
{
    rapidjson::Document document;
    document.Parse(text);
    // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value; the
    // text is printed to show which literal is malformed.
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// The writer adds no whitespace and keeps the order of members, so comparing this text also checks
// the order of the fields.
std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Returns the keywords in the order they stand in the report, which is the order in which each
// first failed.
std::vector<std::string> keywords(const rapidjson::Value& report)
{
    std::vector<std::string> names;
    for (const auto& member : report.GetObject())
    {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// Laid out as the configuration schema is: closed objects, definitions
// reached through "allOf" or a plain "$ref", required keys in two places.
const char* const CONFIG_SCHEMA = R"({
  "id": "test.schema.json",
  "type": "object",
  "additionalProperties": false,
  "required": ["cluster", "indexer"],
  "definitions": {
    "port": {"type": "integer", "minimum": 1, "maximum": 65535},
    "host": {"type": "string", "pattern": "^[a-z.]+$"}
  },
  "properties": {
    "remote": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "https": {
          "type": "object",
          "additionalProperties": false,
          "properties": {
            "port": {"allOf": [{"$ref": "#/definitions/port"}], "default": 1517},
            "enabled": {"type": "boolean"},
            "name": {"type": "string", "maxLength": 3, "pattern": "^[a-z]*$"}
          }
        },
        "protocol": {
          "type": "array",
          "items": {"type": "string", "enum": ["tcp", "udp"]},
          "uniqueItems": true,
          "maxItems": 2
        }
      }
    },
    "labels": {"type": "object", "additionalProperties": {"type": "string"}},
    "indexer": {
      "type": "object",
      "additionalProperties": false,
      "required": ["hosts"],
      "properties": {"hosts": {"type": "array", "items": {"$ref": "#/definitions/host"}}}
    },
    "cluster": {
      "type": "object",
      "additionalProperties": false,
      "required": ["key"],
      "properties": {"key": {"type": "string", "minLength": 1}}
    }
  }
})";

// GoogleTest builds a new fixture for each test, so the schema is compiled anew and no document
// carries over.
class ConfigReport : public ::testing::Test
{
protected:
    // Stops at the first failure unless a test asks to continue.
    kconf_validator::Result check(const char* document, Mode mode = Mode::FirstFailure)
    {
        m_document = parse(document);
        return m_schema.validate(m_document, mode);
    }

    // The parsed schema is a temporary that is gone once this member is built, so the tests also
    // depend on the compiled schema not pointing into it.
    Schema m_schema {parse(CONFIG_SCHEMA)};
    // Held as a member, so the document is still alive while a test examines the result.
    rapidjson::Document m_document;
};

TEST_F(ConfigReport, ValidDocumentHasNoReport)
{
    // Both modes have to agree when nothing is wrong.
    for (const auto mode : {Mode::FirstFailure, Mode::ContinueOnErrors})
    {
        const auto result = check(R"({"remote": {"https": {"port": 1517, "enabled": true}, "protocol": ["tcp"]},
                                      "indexer": {"hosts": ["a.b"]}, "cluster": {"key": "k"}})",
                                  mode);
        EXPECT_TRUE(result.valid);
        EXPECT_TRUE(result.report.ObjectEmpty());
        EXPECT_EQ(result.keyword, "");
    }
}

// One document and the complete outcome expected for it in first-failure mode.
struct FirstCase
{
    // Also becomes part of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // May leave out "cluster" or "indexer": the root's required names are checked at its end,
    // which is not reached after an earlier failure.
    const char* document;
    // The keyword of the first failure, which for "allOf" is not the one that stands in the
    // report.
    const char* keyword;
    // The place where the walk stopped, as a plain pointer. It may lie deeper than the report's
    // instanceRef, as for an unknown member or a duplicate item.
    const char* documentPointer;
    const char* schemaPointer;
    const char* report; // the whole report, compact
};

// Adds the case parameter to the fixture, so the cases run against the same schema.
class FirstFailure : public ConfigReport, public ::testing::WithParamInterface<FirstCase>
{
};

TEST_P(FirstFailure, ReportsWhereAndWhy)
{
    const auto& c = GetParam();
    const auto result = check(c.document);
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.keyword, c.keyword);
    EXPECT_EQ(result.documentPointer, c.documentPointer);
    EXPECT_EQ(result.schemaPointer, c.schemaPointer);
    // Comparing the whole text also catches an extra error that should not have been added after
    // the first.
    EXPECT_EQ(compact(result.report), c.report);
}

// Several cases turn on order or on paths. An empty "cluster" is reported before the wrong type in
// "remote", because its object ends first. A port of 70000 breaks the definition's maximum of
// 65535, yet the first failure points to the property holding the "allOf", whereas a plain "$ref"
// points to the definition. In the escaped name, "/" becomes "~1" and "~" becomes "~0" in both
// forms, but the space and the accented letter are percent-encoded only in the report.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FirstFailure,
    ::testing::Values(
        FirstCase {"UnknownMemberAtItsOwnPath",
                   R"({"remote": {"https": {"foo": 1}}})",
                   "additionalProperties",
                   "/remote/https/foo",
                   "/properties/remote/properties/https",
                   R"({"additionalProperties":{"disallowed":"foo","instanceRef":"#/remote/https",)"
                   R"("schemaRef":"test.schema.json#/properties/remote/properties/https"}})"},
        FirstCase {"WrongTypeNamesAllowedTypes",
                   R"({"remote": {"https": {"enabled": "maybe"}}})",
                   "type",
                   "/remote/https/enabled",
                   "/properties/remote/properties/https/properties/enabled",
                   R"({"type":{"expected":["boolean"],"actual":"string","instanceRef":"#/remote/https/enabled",)"
                   R"("schemaRef":"test.schema.json#/properties/remote/properties/https/properties/enabled"}})"},
        FirstCase {"MissingKeyAtTheEndOfItsObject",
                   R"({"cluster": {}, "remote": {"https": {"enabled": 1}}})",
                   "required",
                   "/cluster",
                   "/properties/cluster",
                   R"({"required":{"missing":["key"],"instanceRef":"#/cluster",)"
                   R"("schemaRef":"test.schema.json#/properties/cluster"}})"},
        FirstCase {"AllOfFailureShowsThePropertySchema",
                   R"({"remote": {"https": {"port": 70000}}})",
                   "allOf",
                   "/remote/https/port",
                   "/properties/remote/properties/https/properties/port",
                   R"({"maximum":{"actual":70000,"expected":65535,"instanceRef":"#/remote/https/port",)"
                   R"("schemaRef":"test.schema.json#/definitions/port"}})"},
        FirstCase {"PlainRefShowsTheDefinition",
                   R"({"indexer": {"hosts": ["ok", "NO"]}})",
                   "pattern",
                   "/indexer/hosts/1",
                   "/definitions/host",
                   R"({"pattern":{"actual":"NO","instanceRef":"#/indexer/hosts/1",)"
                   R"("schemaRef":"test.schema.json#/definitions/host"}})"},
        FirstCase {"DuplicateAtItsSecondOccurrence",
                   R"({"remote": {"protocol": ["tcp", "tcp"]}})",
                   "uniqueItems",
                   "/remote/protocol/1",
                   "/properties/remote/properties/protocol",
                   R"({"uniqueItems":{"duplicates":[0,1],"instanceRef":"#/remote/protocol",)"
                   R"("schemaRef":"test.schema.json#/properties/remote/properties/protocol"}})"},
        FirstCase {"ReservedCharactersEscaped",
                   R"({"labels": {"a b/\u00e9~": 1}})",
                   "type",
                   "/labels/a b~1\xC3\xA9~0",
                   "/properties/labels/additionalProperties",
                   R"({"type":{"expected":["string"],"actual":"integer","instanceRef":"#/labels/a%20b~1%C3%A9~0",)"
                   R"("schemaRef":"test.schema.json#/properties/labels/additionalProperties"}})"},
        FirstCase {"MissingAtTheRootLast",
                   R"({"cluster": {"key": "k"}})",
                   "required",
                   "",
                   "",
                   R"({"required":{"missing":["indexer"],"instanceRef":"#","schemaRef":"test.schema.json#"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keywords stand in the order of their first failure; a keyword failing
// again becomes an array, in the order a front-to-back reader meets them.
TEST_F(ConfigReport, ContinueReportsEveryFailureInReadingOrder)
{
    // In reading order: "foo" is unknown, "enabled" has the wrong type, port 0 is below 1, "bar"
    // is unknown, "ftp" is not in the enum, the second "tcp" repeats item 0, three items exceed
    // two, the empty key is too short, and "indexer" lacks "hosts". That makes nine failures under
    // eight keywords.
    const auto result = check(R"({
        "remote": {"https": {"foo": 1, "enabled": "maybe", "port": 0, "bar": 2},
                   "protocol": ["tcp", "ftp", "tcp"]},
        "cluster": {"key": ""},
        "indexer": {}
    })",
                              Mode::ContinueOnErrors);
    // An ASSERT, because the lookups below need the report's members to exist.
    ASSERT_FALSE(result.valid);
    EXPECT_EQ(result.keyword, "additionalProperties") << "the first failure is kept";
    EXPECT_EQ(result.documentPointer, "/remote/https/foo");

    const auto& report = result.report;
    // "bar" joins the existing "additionalProperties" entry, so that keyword keeps its first place
    // and is not listed twice.
    EXPECT_EQ(keywords(report),
              (std::vector<std::string> {
                  "additionalProperties", "type", "minimum", "enum", "uniqueItems", "maxItems", "minLength", "required"}));
    ASSERT_TRUE(report["additionalProperties"].IsArray());
    EXPECT_STREQ(report["additionalProperties"][0]["disallowed"].GetString(), "foo");
    EXPECT_STREQ(report["additionalProperties"][1]["disallowed"].GetString(), "bar");
    // The port's error comes through "allOf" and is merged under its own keyword, with a reference
    // to the definition.
    EXPECT_STREQ(report["minimum"]["schemaRef"].GetString(), "test.schema.json#/definitions/port");
    EXPECT_STREQ(report["enum"]["instanceRef"].GetString(), "#/remote/protocol/1");
    // Item 1 failing the enum does not keep items 0 and 2 from being compared.
    EXPECT_EQ(compact(report["uniqueItems"]["duplicates"]), "[0,2]");
    EXPECT_STREQ(report["maxItems"]["instanceRef"].GetString(), "#/remote/protocol");
    EXPECT_STREQ(report["required"]["instanceRef"].GetString(), "#/indexer");
    EXPECT_EQ(compact(report["required"]["missing"]), R"(["hosts"])");
}

TEST_F(ConfigReport, ValueFailingItsOwnCheckIsNotCheckedFurther)
{
    // "ABCD" breaks both the maximum length of 3 and the lower-case pattern, but only the length
    // is reported. The walk still goes on to the end of the root, where "cluster" and "indexer"
    // are missing.
    const auto result = check(R"({"remote": {"https": {"name": "ABCD"}}})", Mode::ContinueOnErrors);
    EXPECT_EQ(keywords(result.report), (std::vector<std::string> {"maxLength", "required"}));
    EXPECT_EQ(result.report["maxLength"]["actual"].GetUint64(), 4u);
}

TEST(Alternatives, CarryTheReportsOfEachAlternative)
{
    const Schema anyOf(parse(R"({"anyOf": [{"type": "string"}, {"minimum": 2}]})"));
    // The document is a temporary that ends with this statement, so the report read below must
    // hold its own copies.
    auto result = anyOf.validate(parse("1"));
    ASSERT_FALSE(result.valid);
    EXPECT_EQ(result.keyword, "anyOf");
    // 1 is not a string and is below 2, so both alternatives fail and each contributes its own
    // report, in schema order. The schema has no id, so schemaRef starts directly with "#".
    EXPECT_EQ(compact(result.report),
              R"({"anyOf":{"errors":[{"type":{"expected":["string"],"actual":"integer","instanceRef":"#",)"
              R"("schemaRef":"#/anyOf/0"}},{"minimum":{"actual":1,"expected":2,"instanceRef":"#",)"
              R"("schemaRef":"#/anyOf/1"}}],"instanceRef":"#","schemaRef":"#"}})");

    // 1 is an integer and is at least 0, so the first two alternatives match and the third is not
    // tried.
    const Schema oneOf(parse(R"({"oneOf": [{"type": "integer"}, {"minimum": 0}, {"type": "string"}]})"));
    result = oneOf.validate(parse("1"));
    ASSERT_FALSE(result.valid);
    EXPECT_EQ(compact(result.report), R"({"oneOf":{"matches":[0,1],"instanceRef":"#","schemaRef":"#"}})");

    // Covers both forms of dependency. "a" needs "b" and "c", of which only "b" is missing; "d"
    // applies a schema to the whole object, which has no "e". Both appear as nested "required"
    // errors under the name that triggered them.
    const Schema dependencies(parse(R"({"dependencies": {"a": ["b", "c"], "d": {"required": ["e"]}}})"));
    result = dependencies.validate(parse(R"({"a": 1, "c": 2, "d": 3})"));
    ASSERT_FALSE(result.valid);
    EXPECT_EQ(compact(result.report),
              R"({"dependencies":{"errors":{"a":{"required":{"missing":["b"],"instanceRef":"#",)"
              R"("schemaRef":"#/dependencies/a"}},"d":{"required":{"missing":["e"],"instanceRef":"#",)"
              R"("schemaRef":"#/dependencies/d"}}},"instanceRef":"#","schemaRef":"#"}})");
}

// Errors in a schema must surface when it is constructed, before any document is validated.
TEST(SchemaCompilation, RefusesBrokenSchemas)
{
    // Each broken schema is paired with a fragment that its error message must contain. In the
    // last case nothing outside "definitions" refers to the looping pair, so even unused
    // definitions have to be checked.
    const std::vector<std::pair<const char*, const char*>> cases {
        {"[]", "a schema must be an object"},
        {R"({"type": "strin"})", "unknown type 'strin'"},
        {R"({"pattern": "("})", "invalid pattern '('"},
        {R"({"minLength": -1})", "'minLength' must be a non-negative integer"},
        {R"({"properties": {"a": {"$ref": "#/nowhere"}}})", "reference '#/nowhere' leads nowhere"},
        {R"({"$ref": "http://example.com/schema"})", "is outside the schema"},
        {R"({"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}})",
         "'$ref' loops back to itself"},
    };
    for (const auto& [text, message] : cases)
    {
        try
        {
            Schema schema(parse(text));
            // Reached only if construction did not throw. It marks the test as failed without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << text << " compiled";
        }
        catch (const std::runtime_error& e)
        {
            // A substring search, so the message may hold more text around the fragment.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << ": " << e.what();
        }
    }
}
} // namespace
