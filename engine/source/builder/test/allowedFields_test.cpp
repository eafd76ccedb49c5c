// Tests of the allowed-fields table: exact fields of listed types, malformed documents.
#include <string>

#include <gtest/gtest.h>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>

#include "fixture.hpp"

namespace
{
// Wraps the given JSON object text in a document with a valid name, so a test spells out only the
// type lists; "{}" gives a table that lists no type.
builder::AllowedFields table(const std::string& fields)
{
    return builder::AllowedFields(json::Json(R"({"name": "schema/allowed-fields/0", "allowed_fields": )" + fields + "}"));
}
} // namespace

TEST(AllowedFields, OnlyExactFieldsOfListedTypes)
{
    // "a.b" is listed twice on purpose of the check below: a repeated field is accepted and still
    // matches.
    const auto fields = table(R"({"decoder": ["a.b", "a.b"], "filter": []})");
    EXPECT_TRUE(fields.check("decoder", "a.b"));
    // Neither a child of the listed field ("a.b.c"), its parent ("a") nor its last part ("b")
    // counts as a match.
    for (const char* field : {"a.b.c", "a", "c", "b"})
    {
        EXPECT_FALSE(fields.check("decoder", field)) << field;
    }
    // An empty list still allows the root; an unlisted type is free.
    EXPECT_FALSE(fields.check("filter", "a.b"));
    EXPECT_TRUE(fields.check("filter", ""));
    EXPECT_TRUE(fields.check("output", "anything.at.all"));

    const auto open = table("{}");
    EXPECT_TRUE(open.check("decoder", "x"));
    // A default-constructed table behaves like one that lists no types.
    EXPECT_TRUE(builder::AllowedFields().check("decoder", "x"));
}

TEST(AllowedFields, MalformedDocuments)
{
    // Each document is valid up to the one point its message names, so a row reaches the check it
    // is meant for. The last two rows differ in kind: 7 is not a string, while "a..b" is one but
    // fails as a path.
    const struct
    {
        std::string document;
        std::string error;
    } cases[] = {
        {R"([])", "Allowed fields definition must be an object"},
        {R"({"allowed_fields": 1})", "Allowed fields definition must have a name"},
        {R"({"name": 3, "allowed_fields": {}})", "Allowed fields definition must have a name"},
        {R"({"name": "n"})", "Allowed fields definition must have allowed_fields entry"},
        {R"({"name": "n", "allowed_fields": {"rule": []}})", "Unknown asset name 'rule' in allowed fields definition"},
        {R"({"name": "n", "allowed_fields": {"decoder": 5}})", "Allowed fields for asset 'decoder' must be an array"},
        {R"({"name": "n", "allowed_fields": {"decoder": ["a", 7]}})",
         "Allowed field '7' for asset 'decoder' must be a string"},
        {R"({"name": "n", "allowed_fields": {"decoder": ["a..b"]}})", "DotPath cannot have empty parts"},
    };
    for (const auto& c : cases)
    {
        // Construction sits in a lambda so that the matcher can run it and catch the exception;
        // the streamed document shows which row failed.
        EXPECT_THAT([&] { builder::AllowedFields(json::Json(c.document.c_str())); }, throwsMessage(c.error))
            << c.document;
    }
}
