// Tests of the whole-document operations: key prefix erasure, member extraction, schema
// validation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <base/json.hpp>

using json::Json;

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(JsonEraseByKeyPrefix, RemovesRootMembersOnly)
{
    Json doc(R"({"a":1,"ab":2,"abc":3,"x":{"ab":4},"ax":6,"ab":5,"":7})");
    doc.eraseByKeyPrefix("ab");
    EXPECT_EQ(doc.str(), R"({"a":1,"x":{"ab":4},"ax":6,"":7})");
    doc.eraseByKeyPrefix("a");
    EXPECT_EQ(doc.str(), R"({"x":{"ab":4},"":7})");
}

// Erasures next to each other, at either end, of every member, of names too
// long to be kept inline, of names only the bytes after the first tell apart,
// and by a prefix of a zero byte.
TEST(JsonEraseByKeyPrefix, KeepsTheOthersInOrder)
{
    const struct
    {
        const char* document;
        std::string_view prefix;
        const char* expected;
    } cases[] = {
        {R"({})", "_", R"({})"},
        {R"({"_a":1,"_b":2,"c":3})", "_", R"({"c":3})"},
        {R"({"c":3,"_a":1,"_b":2})", "_", R"({"c":3})"},
        {R"({"_a":1,"_":2,"_a":3})", "_", R"({})"},
        {R"({"_":1,"_x":2})", "_x", R"({"_":1})"},
        {R"({"_tmp_a_name_longer_than_inline":1,"k":2,"_tmp_b_name_longer_than_inline":3,"_tmq":4})", "_tmp",
         R"({"k":2,"_tmq":4})"},
        {R"({"a_name_longer_than_inline_text":1,"a_name_longer_than_inline_tex":2})",
         "a_name_longer_than_inline_text", R"({"a_name_longer_than_inline_tex":2})"},
        {R"({"ab\u0000c":1,"ab":2,"abd":3})", "abd", R"({"ab\u0000c":1,"ab":2})"},
        // An empty name ends in the zero byte a prefix may begin with.
        {R"({"":1,"\u0000a":2,"a":3})", std::string_view("\0", 1), R"({"":1,"a":3})"},
    };
    for (const auto& c : cases)
    {
        Json doc(c.document);
        doc.eraseByKeyPrefix(c.prefix);
        EXPECT_EQ(doc.str(), c.expected) << c.document << " less " << c.prefix;
    }
}

TEST(JsonEraseByKeyPrefix, Refusals)
{
    Json array("[1]");
    EXPECT_THAT([&] { array.eraseByKeyPrefix(""); }, ThrowsMessage<std::runtime_error>(StrEq("Prefix must not be empty")));
    EXPECT_THAT([&] { array.eraseByKeyPrefix("a"); }, ThrowsMessage<std::runtime_error>(StrEq("Root JSON value is not an object")));
    Json object("{}");
    EXPECT_THAT([&] { object.eraseByKeyPrefix(""); }, ThrowsMessage<std::runtime_error>(StrEq("Prefix must not be empty")));
}

TEST(JsonExtractObjectMembers, MovesValuesOutFirstNameWins)
{
    Json source(R"({"a":1,"b":["a string long enough to live in the pool"],"a":3,"c":{"x":1}})");
    auto members = source.extractObjectMembers();
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members.at("a").str(), "1");
    EXPECT_EQ(members.at("b").str(), R"(["a string long enough to live in the pool"])");
    EXPECT_EQ(source.str(), R"({"a":null,"b":null,"a":null,"c":null})");

    // The source may be moved while the extracted documents are in use, and
    // growing a borrowed array or object takes storage from the extracted
    // document's own pool (short values need none of their own).
    Json keeper(std::move(source));
    members.at("b").appendString("short");
    EXPECT_EQ(members.at("b").str(), R"(["a string long enough to live in the pool","short"])");
    members.at("c").setInt(2, "/y");
    EXPECT_EQ(members.at("c").str(), R"({"x":1,"y":2})");

    Json array("[]");
    EXPECT_THAT([&] { array.extractObjectMembers(); }, ThrowsMessage<std::runtime_error>(StrEq("extractObjectMembers called on non-object Json")));
}

TEST(JsonValidate, PassOrFailWithPointers)
{
    const Json schema(R"({
        "type": "object",
        "properties": {"port": {"type": "integer", "minimum": 1}, "tags": {"type": "array", "items": {"type": "string"}}},
        "required": ["port"]
    })");
    EXPECT_FALSE(Json(R"({"port": 80, "tags": ["a"]})").validate(schema).has_value());

    const auto missing = Json(R"({"tags": []})").validate(schema);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->message, "Invalid JSON schema: [#], [#]");

    const auto badItem = Json(R"({"port": 80, "tags": ["a", 2]})").validate(schema);
    ASSERT_TRUE(badItem.has_value());
    EXPECT_EQ(badItem->message, "Invalid JSON schema: [#/properties/tags/items], [#/tags/1]");

    const auto tooSmall = Json(R"({"port": 0})").validate(schema);
    ASSERT_TRUE(tooSmall.has_value());
    EXPECT_EQ(tooSmall->message, "Invalid JSON schema: [#/properties/port], [#/port]");
}
