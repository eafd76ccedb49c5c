// Tests of the schema problems: unknown, mistyped and missing options, order, messages.
#include <gtest/gtest.h>

#include "conversion.hpp"
#include "schema_problems.hpp"

using namespace manager_config;
using manager_config::test::config;

namespace
{
// Checks how schema violations become problems with a path, a message and the place in the schema.
// Bodies are converted without defaults and go to firstSchemaProblem, which stops at one, and to
// allSchemaProblems, which collects the full list; many tests compare the two. Later tests hand
// the message and ordering helpers small JSON reports made by hand. Comparisons are exact, so
// wording and order are both fixed. This constant and the next supply the two mandatory sections.
const std::string kIndexer = "<indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>";
const std::string kCluster = "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>";

// Conversion problems are dropped, so the tests see only what the schema says. Defaults are not
// filled in either, which leaves missing options missing.
rapidjson::Document converted(const std::string& body)
{
    rapidjson::Document document;
    Problems ignored;
    parseXmlText(config(body), document, ignored);
    return document;
}

// An empty optional means the document satisfies the schema.
std::optional<Error> first(const std::string& body)
{
    return firstSchemaProblem(converted(body));
}

Problems all(const std::string& body)
{
    return allSchemaProblems(converted(body));
}

const std::string kUnknown = "unknown option (does not satisfy 'additionalProperties')";
} // namespace

TEST(SchemaProblems, ValidDocumentHasNone)
{
    // The conversion splits the comma-separated text into a list, so the schema sees two items.
    auto body = kIndexer + kCluster + "<remote><legacy><protocol>tcp,udp</protocol></legacy></remote>";
    EXPECT_FALSE(first(body));
    EXPECT_TRUE(all(body).empty());
}

TEST(SchemaProblems, UnknownOption)
{
    auto body = "<remote><https><foo>1</foo></https></remote>" + kIndexer + kCluster;
    // The path names the unknown option itself, while the schema place is that of the object which
    // does not allow it.
    const Error expected {"/remote/https/foo", kUnknown + " [schema /properties/remote/properties/https]"};
    EXPECT_EQ(first(body), expected);
    EXPECT_EQ(all(body), Problems {expected});
}

TEST(SchemaProblems, WrongTypeWithTheBooleanHint)
{
    auto body = "<remote><legacy><enabled>maybe</enabled></legacy></remote>" + kIndexer + kCluster;
    const Error expected {"/remote/legacy/enabled",
                          "wrong value type (does not satisfy 'type'); booleans are yes/no [schema "
                          "/properties/remote/properties/legacy/properties/enabled]"};
    EXPECT_EQ(first(body), expected);
    EXPECT_EQ(all(body), Problems {expected});

    // The yes/no hint belongs to booleans; an integer option with the wrong type gets the same
    // message without it.
    auto integer = first("<remote><legacy><queue_size>many</queue_size></legacy></remote>" + kIndexer + kCluster);
    ASSERT_TRUE(integer);
    EXPECT_EQ(integer->message,
              "wrong value type (does not satisfy 'type') [schema "
              "/properties/remote/properties/legacy/properties/queue_size]");
}

TEST(SchemaProblems, MissingMandatoryOption)
{
    // A missing option has no place of its own, so the problem sits at the object that lacks it
    // and the option's name goes into the message.
    const Error noKey {"/cluster",
                       "missing mandatory option (does not satisfy 'required'): key [schema /properties/cluster]"};
    EXPECT_EQ(first(kIndexer + "<cluster/>"), noKey);
    EXPECT_EQ(all(kIndexer + "<cluster/>"), Problems {noKey});

    // At the top level the problem path is empty, but the schema place is shown as "/" rather than
    // as nothing.
    const Error noIndexer {"", "missing mandatory option (does not satisfy 'required'): indexer [schema /]"};
    EXPECT_EQ(first(kCluster), noIndexer);
    EXPECT_EQ(all(kCluster), Problems {noIndexer});
}

TEST(SchemaProblems, DefinitionReachedThroughAllOf)
{
    auto body = "<remote><https><port>70000</port></https></remote>" + kIndexer + kCluster;
    // The two functions differ here: the first problem names the property through which the port
    // was reached, the full list names the shared definition.
    EXPECT_EQ(first(body),
              (Error {"/remote/https/port",
                      "does not satisfy 'maximum' [schema /properties/remote/properties/https/properties/port]"}));
    EXPECT_EQ(all(body), (Problems {{"/remote/https/port", "does not satisfy 'maximum' [schema /definitions/port]"}}));

    // A plain "$ref" shows the definition in both forms.
    auto host = kCluster + "<indexer><hosts><host>ftp://indexer</host></hosts></indexer>";
    const Error url {"/indexer/hosts/0", "does not satisfy 'pattern' [schema /definitions/url]"};
    EXPECT_EQ(first(host), url);
    EXPECT_EQ(all(host), Problems {url});
}

TEST(SchemaProblems, DuplicateListItem)
{
    auto body = "<remote><legacy><protocol>tcp,tcp</protocol></legacy></remote>" + kIndexer + kCluster;
    // The problem points at the repeated item, index 1, not at the list or at the first copy.
    const Error expected {"/remote/legacy/protocol/1",
                          "does not satisfy 'uniqueItems' [schema /properties/remote/properties/legacy/properties/protocol]"};
    EXPECT_EQ(first(body), expected);
    EXPECT_EQ(all(body), Problems {expected});
}

TEST(SchemaProblems, AllProblemsFollowTheFile)
{
    auto problems = all("<cluster><foo>1</foo><bar>2</bar></cluster>"
                        "<remote><https><port>0</port></https></remote>"
                        + kIndexer);
    // Sections come in the order written, remote before indexer. Within the cluster, the problems
    // of foo and bar precede the missing key, although the latter's path is their parent.
    EXPECT_EQ(problems,
              (Problems {
                  {"/cluster/foo", kUnknown + " [schema /properties/cluster]"},
                  {"/cluster/bar", kUnknown + " [schema /properties/cluster]"},
                  {"/cluster", "missing mandatory option (does not satisfy 'required'): key [schema /properties/cluster]"},
                  {"/remote/https/port", "does not satisfy 'minimum' [schema /definitions/port]"},
              }));
}

TEST(SchemaProblems, ValueFailingItsOwnLimitIsNotCheckedFurther)
{
    // As with RapidJSON, a string that breaks its key's own limit is not walked into the definition.
    auto problems = all("<remote><https><bind_addr>" + std::string(300, 'a') + "</bind_addr></https></remote>"
                        + kIndexer + kCluster);
    // The 300 characters break the length limit set on the option itself, so there is one problem
    // and none from the definition behind it.
    EXPECT_EQ(problems,
              (Problems {{"/remote/https/bind_addr",
                          "does not satisfy 'maxLength' [schema /properties/remote/properties/https/properties/bind_addr]"}}));
}

TEST(SchemaProblems, TwoKeywordsAtOneValueGiveTwoProblemsInReportOrder)
{
    rapidjson::Document document;
    document.Parse(R"({"a":{"b":"x"}})");
    rapidjson::Document report;
    report.Parse(R"({"pattern":{"instanceRef":"#/a/b","schemaRef":"#/definitions/p"},
                     "maxLength":{"instanceRef":"#/a/b","schemaRef":"#/properties/a"}})");
    // Both entries point at the same value, so position cannot order them and the report's order
    // stands; sorting by keyword would put maxLength first.
    EXPECT_EQ(orderedProblems(report, document),
              (Problems {{"/a/b", "does not satisfy 'pattern' [schema /definitions/p]"},
                         {"/a/b", "does not satisfy 'maxLength' [schema /properties/a]"}}));
}

TEST(SchemaProblems, NamesAreEscapedInPaths)
{
    rapidjson::Document document;
    // Built as JSON because an XML element name can contain neither "/" nor "~". In the path they
    // become ~1 and ~0, so a/b~c reads a~1b~0c.
    document.Parse(R"({"indexer":{"hosts":["http://a"]},"cluster":{"key":"c98b62a9b6169ac5f67dae55ae4a9088"},"a/b~c":1})");
    EXPECT_EQ(allSchemaProblems(document), (Problems {{"/a~1b~0c", kUnknown + " [schema /]"}}));
}

TEST(SchemaMessages, ReferencesToPointers)
{
    EXPECT_EQ(refToPointer("kelto-manager.schema.json#/properties/cluster"), "/properties/cluster");
    EXPECT_EQ(refToPointer("#"), "");
    EXPECT_EQ(refToPointer("no fragment"), "");
    // The percent escape is decoded, but ~1 stays, since it is part of the pointer's own syntax.
    EXPECT_EQ(refToPointer("#/a%20b/c~1d"), "/a b/c~1d");
    EXPECT_EQ(refToPointer("#no-slash"), "no-slash");
}

TEST(SchemaMessages, AlternativesNameTheirInnermostFailure)
{
    rapidjson::Document detail;
    detail.Parse(R"({"errors":[{"oneOf":{"errors":[{"type":{"expected":["boolean"]}}]}},{"enum":{}}]})");
    // The search goes through the first alternative at each level, from anyOf to oneOf to type,
    // and that innermost keyword makes the message. The enum failure of the second alternative is
    // not mentioned.
    EXPECT_EQ(problemMessage("anyOf", &detail, "/properties/x"),
              "wrong value type (does not satisfy 'type'); booleans are yes/no [schema /properties/x]");

    rapidjson::Document dependencies;
    dependencies.Parse(R"({"errors":{"bar":{"required":{"missing":["foo","baz"]}}}})");
    EXPECT_EQ(problemMessage("dependencies", &dependencies, ""),
              "does not satisfy 'bar' [schema /]");

    rapidjson::Document manyMatches;
    manyMatches.Parse(R"({"matches":[0,1]})");
    // When too many alternatives match there is no inner failure to name, so the keyword itself is
    // reported.
    EXPECT_EQ(problemMessage("oneOf", &manyMatches, "/a"), "does not satisfy 'oneOf' [schema /a]");
    // A null detail is accepted and leaves just the keyword.
    EXPECT_EQ(problemMessage("schema", nullptr, ""), "does not satisfy 'schema' [schema /]");
}

TEST(SchemaMessages, PositionNumbering)
{
    rapidjson::Document document;
    document.Parse(R"({"a":{"b":1},"c":[true]})");
    PositionMap map;
    std::uint64_t counter = 0;
    numberPositions(document, "", counter, map);
    // A value takes one number on entry and one on leaving, from a single counter. The root enters
    // at 0, a at 1 and b at 2; b leaves at 3 and a at 4; c runs from 5 to 8 around its item at 6
    // and 7, and the root leaves at 9. A parent's pair thus encloses those of its children.
    EXPECT_EQ(map, (PositionMap {{"", {0, 9}}, {"/a", {1, 4}}, {"/a/b", {2, 3}}, {"/c", {5, 8}}, {"/c/0", {6, 7}}}));
}
