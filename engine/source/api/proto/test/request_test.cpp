// Tests of the request and response helpers: answers, body parsing, the service lock
// and field checks.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <api/proto/request.hpp>
#include <engine.pb.h>
#include <router.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
using nlohmann::json;

namespace
{
// Exercises the path a handler takes from an HTTP request to an answer: lock the service, parse
// the body, check single fields, then build a response. The helpers under test return a variant
// that holds either the wanted value or a finished httplib::Response, so the cases check the
// alternative first and then the status code and body. This empty type stands in as the service,
// since only its lifetime matters. The small functions below build requests and expected error
// bodies.
struct Service
{
};

// Only the body is filled in; no server or socket is involved, as the helpers take the request
// object directly.
httplib::Request withBody(std::string body)
{
    httplib::Request request;
    request.body = std::move(body);
    return request;
}

// Checks the content type on the way, so each case that reads an answer through this function also
// verifies the header.
json body(const httplib::Response& response)
{
    EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
    return json::parse(response.body);
}

// Has exactly two members, so comparing against it also proves that the answer carries no other
// payload.
json errorBody(const std::string& text)
{
    return {{"status", "ERROR"}, {"error", text}};
}
} // namespace

TEST(Responses, OkAndErrorAnswers)
{
    eng::GenericStatus_Response ok;
    ok.set_status(eng::OK);
    auto answer = api::okResponse(ok);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(body(answer), json::parse(R"({"status":"OK"})"));

    // The template argument names the answer type whose status and error fields are filled; the
    // 400 or 500 comes from the function chosen, not from the message.
    answer = api::badRequestResponse<eng::GenericStatus_Response>("bad");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(body(answer), errorBody("bad"));

    answer = api::serverErrorResponse<eng::GenericStatus_Response>("worse");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(body(answer), errorBody("worse"));
}

// The shape of an error answer depends on its type: the repeated table prints as [], while the
// single route message is unset and left out.
TEST(Responses, ErrorAnswerKeepsRepeatedPayloadAsEmptyArray)
{
    auto answer = api::badRequestResponse<eng::router::TableGet_Response>("no table");
    EXPECT_EQ(body(answer), json::parse(R"({"status":"ERROR","error":"no table","table":[]})"));
    answer = api::badRequestResponse<eng::router::RouteGet_Response>("no route");
    EXPECT_EQ(body(answer), errorBody("no route"));
}

TEST(ParseRequestBody, EmptyBodyAndEmptyObjectGiveDefaults)
{
    // An empty body is not valid JSON, yet it must give the same default request as {}, so a
    // client may send no body at all.
    for (const char* text : {"", "{}"})
    {
        // The first type is the request to parse, the second the answer to build if parsing fails.
        auto result = api::parseRequestBody<eng::router::RoutePatchPriority_Request, eng::GenericStatus_Response>(
            withBody(text));
        ASSERT_TRUE(std::holds_alternative<eng::router::RoutePatchPriority_Request>(result)) << text;
        const auto& req = std::get<eng::router::RoutePatchPriority_Request>(result);
        EXPECT_EQ(req.name(), "");
        EXPECT_EQ(req.priority(), 0u);
    }
}

TEST(ParseRequestBody, BadBodiesAnswer400WithParserText)
{
    // Covers text that is not JSON, a word where a number is needed, and an unclosed object.
    for (const char* text : {"not json", R"({"name":"r","priority":"high"})", "{"})
    {
        auto result =
            api::parseRequestBody<eng::router::RoutePatchPriority_Request, eng::GenericStatus_Response>(withBody(text));
        ASSERT_TRUE(std::holds_alternative<httplib::Response>(result)) << text;
        const auto& answer = std::get<httplib::Response>(result);
        EXPECT_EQ(answer.status, 400);
        auto error = body(answer).at("error").get<std::string>();
        // Only the start is compared, because the words after the status name belong to the
        // protobuf parser.
        EXPECT_EQ(error.rfind("Failed to parse protobuff json request: INVALID_ARGUMENT:", 0), 0u) << error;
    }
}

TEST(ParseRequestBody, LongParserTextIsCut)
{
    // The parser quotes the offending value.
    std::string value(600, 'k');
    // Puts 600 letters where a number belongs, so the parser's quote alone is longer than the
    // limit tested below.
    auto result = api::parseRequestBody<eng::router::RoutePatchPriority_Request, eng::GenericStatus_Response>(
        withBody(R"({"priority":")" + value + R"("})"));
    ASSERT_TRUE(std::holds_alternative<httplib::Response>(result));
    auto error = body(std::get<httplib::Response>(result)).at("error").get<std::string>();
    const std::string prefix = "Failed to parse protobuff json request: ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u);
    auto rest = error.substr(prefix.size());
    // The prefix is removed first, so the limit applies to the parser's text alone.
    ASSERT_GT(rest.size(), 256u);
    // The search starts at 256, so the cut mark must come after at least 256 characters of the
    // text have been kept.
    EXPECT_NE(rest.find("... (", 256), std::string::npos) << rest;
    // " bytes)" is 7 characters long; together with the check above, the text must end in a mark
    // shaped like "... (N bytes)".
    EXPECT_EQ(rest.substr(rest.size() - 7), " bytes)");
}

TEST(LockHandlerAndParse, VanishedServiceAnswers500BeforeLookingAtBody)
{
    std::weak_ptr<Service> gone;
    {
        // The only shared_ptr dies with this block, which leaves the weak_ptr expired for the
        // calls below.
        auto service = std::make_shared<Service>();
        gone = service;
    }
    // An unreadable and a readable body give the same 500, which shows that the service is locked
    // before the body is parsed.
    for (const char* text : {"not json", "{}"})
    {
        auto result = api::lockHandlerAndParse<eng::router::RouteGet_Request, eng::GenericStatus_Response>(
            withBody(text), gone);
        ASSERT_TRUE(std::holds_alternative<httplib::Response>(result));
        const auto& answer = std::get<httplib::Response>(result);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(body(answer), errorBody("Error: Handler is not initialized"));
    }
}

TEST(LockHandlerAndParse, LiveServiceGivesRequestAndService)
{
    auto service = std::make_shared<Service>();
    std::weak_ptr<Service> weak = service;
    auto result = api::lockHandlerAndParse<eng::router::RouteGet_Request, eng::GenericStatus_Response>(
        withBody(R"({"name":"r1","unknown":1})"), weak);
    using Pair = std::pair<eng::router::RouteGet_Request, std::shared_ptr<Service>>;
    ASSERT_TRUE(std::holds_alternative<Pair>(result));
    EXPECT_EQ(std::get<Pair>(result).first.name(), "r1");
    // Compares pointers: the result must share ownership of the very same service, which keeps it
    // alive while the request is handled.
    EXPECT_EQ(std::get<Pair>(result).second, service);

    // With a live service the body decides, so the same call now gives a 400 instead of a 500.
    auto bad = api::lockHandlerAndParse<eng::router::RouteGet_Request, eng::GenericStatus_Response>(
        withBody("nope"), weak);
    ASSERT_TRUE(std::holds_alternative<httplib::Response>(bad));
    EXPECT_EQ(std::get<httplib::Response>(bad).status, 400);
}

TEST(CheckedField, MissingInvalidAndValue)
{
    using Resp = eng::GenericStatus_Response;
    // The first argument says whether the field is present. With false, the answer is the
    // missing-field error even though the callable would return a value.
    auto missing = api::checkedField<int, Resp>(false, [] { return 1; }, "route", "route");
    ASSERT_TRUE(std::holds_alternative<httplib::Response>(missing));
    EXPECT_EQ(std::get<httplib::Response>(missing).status, 400);
    EXPECT_EQ(body(std::get<httplib::Response>(missing)), errorBody("Missing /route"));

    // Stands for a conversion that rejects its input; checkedField must catch the exception and
    // put its text into the answer.
    auto thrower = []() -> int { throw std::runtime_error("bad id"); };
    struct Case
    {
        const char* field;
        const char* qualifier;
        const char* error;
    };
    // The qualifier follows the field name unless the two are equal: "namespace" and "id" give
    // "Invalid namespace id", while "name" twice gives "Invalid name".
    for (const auto& c : {Case {"namespace", "id", "Invalid namespace id: bad id"},
                          Case {"name", "name", "Invalid name: bad id"}})
    {
        auto invalid = api::checkedField<int, Resp>(true, thrower, c.field, c.qualifier);
        ASSERT_TRUE(std::holds_alternative<httplib::Response>(invalid));
        EXPECT_EQ(body(std::get<httplib::Response>(invalid)), errorBody(c.error));
    }

    auto value = api::checkedField<std::string, Resp>(true, [] { return std::string("v"); }, "name", "name");
    ASSERT_TRUE(std::holds_alternative<std::string>(value));
    EXPECT_EQ(std::get<std::string>(value), "v");
}
