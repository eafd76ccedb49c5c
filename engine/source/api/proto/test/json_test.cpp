// Tests of the protobuf JSON mapping: compact printing, unknown and camel-case members,
// enum names, parse failures and Struct conversion.
#include <gtest/gtest.h>

#include <api/proto/struct.hpp>
#include <engine.pb.h>
#include <router.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
using nlohmann::json;

// Fixes the rules of api::messageToJson, api::jsonToMessage and api::jsonToStruct that the other
// message tests build on. Each conversion returns a variant holding either the result or a
// base::Error, so the cases test which alternative is held before or while reading it. Router
// messages serve as samples because they have nested messages, enums and repeated fields.
TEST(JsonMapping, GenericStatusOkHasOnlyStatus)
{
    eng::GenericStatus_Response resp;
    resp.set_status(eng::OK);
    EXPECT_EQ(api::messageToJson(resp).index(), 0u);
    // Compares the raw text, not parsed JSON, so a stray space or an added error member would fail
    // here.
    EXPECT_EQ(std::get<std::string>(api::messageToJson(resp)), R"({"status":"OK"})");
}

TEST(JsonMapping, GenericStatusErrorAndDefault)
{
    eng::GenericStatus_Response resp;
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"UNKNOWN"})"));
    resp.set_status(eng::ERROR);
    // Setting error to an empty string still marks it as present, so it is printed; in the
    // untouched message above it is left out.
    resp.set_error("");
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"ERROR","error":""})"));
}

TEST(JsonMapping, PrintingIsCompact)
{
    eng::router::TableGet_Response resp;
    resp.set_status(eng::ERROR);
    resp.set_error("x");
    resp.add_table()->set_name("a b");
    auto text = std::get<std::string>(api::messageToJson(resp));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
}

TEST(JsonMapping, ParseIgnoresUnknownMembersAtAnyDepth)
{
    // One unknown member sits beside route and another, itself nested, inside it; the known
    // members around them must still be read.
    auto req = parsed<eng::router::RoutePost_Request>(
        R"({"route":{"name":"r","other":{"a":[1]},"priority":3},"extra":true})");
    ASSERT_TRUE(req.has_route());
    EXPECT_EQ(req.route().name(), "r");
    EXPECT_EQ(req.route().priority(), 3u);
}

TEST(JsonMapping, ParseAcceptsDeclaredAndCamelCaseNames)
{
    EXPECT_EQ(parsed<eng::router::Entry>(R"({"entry_status":"ENABLED"})").entry_status(), eng::router::ENABLED);
    EXPECT_EQ(parsed<eng::router::Entry>(R"({"entryStatus":"DISABLED"})").entry_status(), eng::router::DISABLED);
    // Enum numbers are accepted too: 2 is ENABLED.
    EXPECT_EQ(parsed<eng::router::Entry>(R"({"entry_status":2})").entry_status(), eng::router::ENABLED);
}

TEST(JsonMapping, EnumNameInOtherCaseIsIgnored)
{
    // An unrecognised enum name is dropped like an unknown member: the field keeps its default,
    // and the rest of the body is still parsed.
    auto entry = parsed<eng::router::Entry>(R"({"name":"n","entry_status":"enabled"})");
    EXPECT_EQ(entry.entry_status(), eng::router::STATE_UNKNOWN);
    EXPECT_EQ(entry.name(), "n");
}

TEST(JsonMapping, ParseFailuresCarryStatusText)
{
    // In order: a wrong value type, text that is not JSON, an object cut off before its brace, and
    // an array where a message needs an object.
    for (const char* body : {R"({"priority":"abc"})", "not json", R"({"name":5)", "[1,2]"})
    {
        auto result = api::jsonToMessage<eng::router::EntryPost>(body);
        ASSERT_TRUE(std::holds_alternative<base::Error>(result)) << body;
        // rfind with position 0 can match only at the start, so a result of 0 means the message
        // has this prefix.
        EXPECT_EQ(std::get<base::Error>(result).message.rfind("INVALID_ARGUMENT:", 0), 0u)
            << std::get<base::Error>(result).message;
    }
}

TEST(JsonMapping, JsonToStruct)
{
    auto result = api::jsonToStruct(R"({"a":{"b":[1,"x",null,true]},"c":1.5})");
    ASSERT_TRUE(std::holds_alternative<google::protobuf::Struct>(result));
    const auto& s = std::get<google::protobuf::Struct>(result);
    EXPECT_EQ(printed(s), json::parse(R"({"a":{"b":[1,"x",null,true]},"c":1.5})"));

    // A Struct is a JSON object, so an array or a number at the top level is an error even though
    // it is valid JSON.
    for (const char* bad : {"[1]", "{", "3"})
    {
        EXPECT_TRUE(std::holds_alternative<base::Error>(api::jsonToStruct(bad))) << bad;
    }
}
