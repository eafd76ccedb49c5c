// Tests of the schema: types and parents, array indexes, load errors, adding and removing
// fields, field rules and the shipped schema.
#include <gtest/gtest.h>

#include <schemf/schema.hpp>

#include "fixture.hpp"

using schemf::Field;
using schemf::Type;

// The expected values depend on the schema file that fixtureSchema reads, so a change to that file
// can break this test without any change in the code.
TEST(SchemaLoad, FixtureTypesAndParents)
{
    auto schema = fixtureSchema();
    EXPECT_EQ(schema->getType("source.ip"), Type::IP);
    EXPECT_EQ(schema->getType("source"), Type::OBJECT);
    EXPECT_EQ(schema->getType("source.geo"), Type::OBJECT);
    EXPECT_EQ(schema->getType("doc"), Type::NESTED);
    EXPECT_EQ(schema->getType("doc.name"), Type::KEYWORD);
    // A leading dot is accepted: the path names the same field as "event.start".
    EXPECT_EQ(schema->getType(".event.start"), Type::DATE);
    EXPECT_EQ(schema->getJsonType("source.geo.location"), json::Json::Type::Object);
    EXPECT_EQ(schema->getJsonType("vector"), json::Json::Type::Null);
    EXPECT_EQ(schema->getJsonType("num.token_count"), json::Json::Type::Number);
    // Counts direct children only: source.geo is one of them, source.geo.location is not. Adding a
    // child to source in the schema file changes this number.
    EXPECT_EQ(schema->getField("source").getProperties().size(), 3);
}

// A number as the last part stands for an array element and takes the type of the field before it.
// The index has no upper limit from the schema, since any field may hold an array.
TEST(SchemaLoad, ArrayIndexOnlyAsLastPart)
{
    auto schema = fixtureSchema();
    EXPECT_TRUE(schema->hasField("tags.0"));
    EXPECT_TRUE(schema->hasField("tags.17"));
    EXPECT_EQ(schema->getType("tags.0"), Type::KEYWORD);
    EXPECT_FALSE(schema->hasField("tags.x"));
    // "x" is no index, so it is looked up as a child, which a keyword cannot have. getType throws
    // in that case, while hasField above just answers false.
    EXPECT_EQ(thrownMessage([&] { schema->getType("tags.x"); }),
              "Cannot get properties of non-object field 'keyword'");

    EXPECT_EQ(schema->getType("doc.name.3"), Type::KEYWORD);
    EXPECT_EQ(schema->getType("doc.3"), Type::NESTED);
    // The element of a nested field keeps its type but loses its children. That is why doc.3.name
    // is not found although doc.name exists: a number before the last part is looked up as an
    // ordinary child name, and doc has no child called "3".
    EXPECT_TRUE(schema->getField("doc.3").getProperties().empty());
    EXPECT_FALSE(schema->hasField("doc.3.name"));
    EXPECT_EQ(thrownMessage([&] { schema->getType("doc.3.name"); }), "Field '3' does not exist in 'doc.3.name'");
    EXPECT_EQ(thrownMessage([&] { schema->getType("nope.a"); }), "Field 'nope' does not exist in 'nope.a'");
}

// An empty path is simply absent for hasField, but an error for the calls that read, add or remove
// a field.
TEST(SchemaLoad, EmptyPath)
{
    schemf::Schema schema;
    EXPECT_FALSE(schema.hasField(""));
    EXPECT_EQ(thrownMessage([&] { schema.getType(""); }), "Field '' does not exist.");
    EXPECT_EQ(thrownMessage([&] { schema.addField("", Field(Type::KEYWORD)); }), "name cannot be empty");
    // thrownMessage catches every std::exception, so the exact exception type needs this check of
    // its own.
    EXPECT_THROW(schema.addField("", Field(Type::KEYWORD)), std::invalid_argument);
    EXPECT_EQ(thrownMessage([&] { schema.removeField(""); }), "name cannot be empty");
}

struct LoadCase
{
    const char* document;
    const char* message;
};

class SchemaLoadErrors : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(SchemaLoadErrors, Message)
{
    // A new schema for each case, so that fields added before a failure in one case cannot cause
    // "already exists" in another.
    schemf::Schema schema;
    // Parsed outside the lambda: a mistake in a test document then fails as a parse error instead
    // of being compared with the expected load message.
    const json::Json document(GetParam().document);
    EXPECT_EQ(thrownMessage([&] { schema.load(document); }), GetParam().message) << GetParam().document;
}

// Order inside "fields" matters. With "a.b" first, its parent "a" is created as an object, so the
// later entry "a" is a duplicate; with "a" first as a keyword, "a.b" has no object to go into. The
// "foo" row quotes the entry as the JSON printer lays it out, so its line breaks and four-space
// indent are part of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Table,
    SchemaLoadErrors,
    ::testing::Values(
        LoadCase {R"([])", "Schema json must be an object"},
        LoadCase {R"({"name":"x"})", "Schema json must have a 'fields' object"},
        LoadCase {R"({"fields":[]})", "Schema json must have a 'fields' object"},
        LoadCase {R"({"fields":{"a.b":{"type":"keyword"},"a":{"type":"object"}}})", "Field 'a' already exists"},
        LoadCase {R"({"fields":{"a":{"type":"keyword"},"a.b":{"type":"keyword"}}})",
                  "Field 'a' is not an object in 'a.b"},
        LoadCase {R"({"fields":{"a":{"type":"foo"}}})",
                  "Field 'a' cannot be built from entry '{\n    \"type\": \"foo\"\n}', error: 'Unknown type'"},
        LoadCase {R"({"fields":{"a":{"type":5}}})", "Field 'a' must have a type"},
        LoadCase {R"({"fields":{"a":{}}})", "Field 'a' must have a type"},
        LoadCase {R"({"fields":{"a":"keyword"}})", "Entry for Field 'a' must be an object"},
        LoadCase {R"({"fields":{"a..b":{"type":"keyword"}}})", "DotPath cannot have empty parts"}));

// load adds to the fields already there instead of replacing them, so repeating a document fails
// at its first name.
TEST(SchemaLoad, SecondLoadRepeatsAName)
{
    schemf::Schema schema;
    const json::Json document(R"({"fields":{"x":{"type":"keyword"},"y":{"type":"long"}}})");
    schema.load(document);
    EXPECT_EQ(thrownMessage([&] { schema.load(document); }), "Field 'x' already exists");
}

TEST(SchemaFields, AddAndRemove)
{
    schemf::Schema schema;
    // Adding a deep path creates the missing parents "a" and "a.b" as objects.
    schema.addField("a.b.c", Field(Type::LONG));
    EXPECT_EQ(schema.getType("a.b"), Type::OBJECT);
    // Removing a field takes its whole subtree with it but leaves the parent, so "a" stays even
    // with no children left.
    schema.removeField("a.b");
    EXPECT_TRUE(schema.hasField("a"));
    EXPECT_FALSE(schema.hasField("a.b.c"));
    EXPECT_EQ(thrownMessage([&] { schema.removeField("a.b"); }), "Field 'b' does not exist in 'a.b'");
    schema.addField("k", Field(Type::KEYWORD));
    EXPECT_EQ(thrownMessage([&] { schema.removeField("k.x"); }),
              "Cannot get properties of non-object field 'keyword'");
}

TEST(SchemaFields, FieldRules)
{
    // Type::ERROR is refused on construction, so no Field can carry it.
    EXPECT_EQ(thrownMessage([] { Field field(Type::ERROR); }), "Unknown type");
    Field::Properties properties;
    properties.emplace("x", Field(Type::KEYWORD));
    EXPECT_EQ(thrownMessage([&] { Field field(Type::KEYWORD, properties); }),
              "Cannot add properties to non-object field 'keyword'");

    Field keyword(Type::KEYWORD);
    EXPECT_EQ(thrownMessage([&] { keyword.getProperties(); }), "Cannot get properties of non-object field 'keyword'");
    EXPECT_EQ(thrownMessage([&] { keyword.addProperty("x", Field(Type::LONG)); }),
              "Cannot add properties to non-object field 'keyword'");

    Field object(Type::OBJECT, properties);
    // A second property of the same name is refused, not overwritten, even when its type differs.
    EXPECT_EQ(thrownMessage([&] { object.addProperty("x", Field(Type::LONG)); }), "Property already exists");
    // A copy must own its properties. If it shared them with the original, adding "y" would raise
    // the count of object from 1 to 2.
    Field copy = object;
    copy.addProperty("y", Field(Type::LONG));
    EXPECT_EQ(object.getProperties().size(), 1);
}

TEST(SchemaLoad, ShippedSchemaLoads)
{
    // The path climbs two directories from the test data to reach the shipped file, so moving
    // either one breaks it. A load error is not caught here and fails the test.
    const auto loaded = loadSchemaFile(KELTO_TEST_DATA_DIR "/../../data/engine-schema.json");
    const auto& schema = *loaded;
    EXPECT_EQ(schema.getType("kelto.space.event_discarded"), Type::BOOLEAN);
    EXPECT_EQ(schema.getType("kelto.integration.decoders"), Type::KEYWORD);
    EXPECT_EQ(schema.getType("source.ip"), Type::IP);
    EXPECT_EQ(schema.getType("@timestamp"), Type::DATE);
    EXPECT_EQ(schema.getType("event.original"), Type::KEYWORD);
}
