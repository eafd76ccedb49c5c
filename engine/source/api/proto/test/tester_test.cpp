// Tests of the tester messages' JSON form: sessions, run requests' trace levels, results.
#include <gtest/gtest.h>

#include <tester.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace tester = com::kelto::api::engine::tester;
using nlohmann::json;

// Covers the tester's sessions, its two kinds of run request and the run answer. Requests are
// parsed from JSON text and read through accessors; answers are built with setters, compared as
// whole JSON values and then, in several cases, parsed back. The cases guard the mixed member
// naming, such as namespaceId beside entry_status, and the difference between a member that is
// absent and one that holds a default.
TEST(TesterMessages, SessionKeysAndDefaults)
{
    tester::Session s;
    // description is missing from the defaults because it tracks presence; the other members are
    // printed untouched.
    EXPECT_EQ(printed(s), json::parse(R"({"name":"","namespaceId":"","lifetime":0,
        "entry_status":"STATE_UNKNOWN","last_use":0})"));
    s.set_name("s1");
    s.set_namespaceid("logtest_abc123");
    s.set_lifetime(60);
    s.set_description("Created by /content/validate/policy");
    s.set_entry_status(tester::ENABLED);
    s.set_last_use(1700000000);
    // lifetime and last_use are printed as JSON numbers, so clients need not convert them from
    // strings.
    EXPECT_EQ(printed(s), json::parse(R"({"name":"s1","namespaceId":"logtest_abc123","lifetime":60,
        "description":"Created by /content/validate/policy","entry_status":"ENABLED","last_use":1700000000})"));
    expectRoundTrip(s);
}

TEST(TesterMessages, SessionRequests)
{
    EXPECT_FALSE(parsed<tester::SessionPost_Request>("{}").has_session());
    // Leaves out entry_status and last_use, which a client need not send.
    auto post = parsed<tester::SessionPost_Request>(
        R"({"session":{"name":"a","namespaceId":"ns","lifetime":5,"description":"d"}})");
    ASSERT_TRUE(post.has_session());
    EXPECT_EQ(post.session().lifetime(), 5u);
    EXPECT_TRUE(post.session().has_description());
    expectRoundTrip(post);

    // A slash in a name is ordinary text in the body and must come through unchanged.
    EXPECT_EQ(parsed<tester::SessionDelete_Request>(R"({"name":"a/b"})").name(), "a/b");
    EXPECT_EQ(parsed<tester::SessionGet_Request>(R"({"name":"c"})").name(), "c");
    EXPECT_EQ(parsed<tester::SessionReload_Request>(R"({"name":"d"})").name(), "d");
    EXPECT_EQ(parsed<tester::LogtestDelete_Request>(R"({"space":"std"})").space(), "std");
}

TEST(TesterMessages, SessionAnswers)
{
    tester::SessionGet_Response failed;
    failed.set_status(eng::ERROR);
    failed.set_error("The 'x' environment does not exist.");
    EXPECT_EQ(printed(failed), json::parse(R"({"status":"ERROR","error":"The 'x' environment does not exist."})"));

    tester::SessionGet_Response ok;
    ok.set_status(eng::OK);
    ok.mutable_session()->set_name("x");
    // Setting a field through mutable_session() also marks the session as present, so it is
    // printed.
    EXPECT_EQ(printed(ok).at("session").at("name"), "x");
    EXPECT_FALSE(printed(ok).contains("error"));

    tester::TableGet_Response table;
    table.set_status(eng::OK);
    // With no sessions the list is still printed, as [].
    EXPECT_EQ(printed(table), json::parse(R"({"status":"OK","sessions":[]})"));
    table.add_sessions()->set_name("x");
    expectRoundTrip(table);
}

TEST(TesterMessages, RunRequestTraceLevelIsAnEnum)
{
    // Pairs a request body with the trace level it must parse to.
    struct Case
    {
        const char* body;
        tester::TraceLevel level;
    };
    // A level may come as its name or its number, 2 being ALL. A name in lower case is not
    // recognised and is dropped without an error, so it gives NONE, the same as no level at all.
    for (const auto& c : {Case {R"({"trace_level":"ASSET_ONLY"})", tester::ASSET_ONLY},
                          Case {R"({"trace_level":2})", tester::ALL},
                          Case {R"({"trace_level":"asset_only"})", tester::NONE},
                          Case {R"({})", tester::NONE}})
    {
        EXPECT_EQ(parsed<tester::RunPost_Request>(c.body).trace_level(), c.level) << c.body;
    }

    // The metadata is free-form JSON kept as a Struct, so nested objects need no message type of
    // their own.
    auto req = parsed<tester::RunPost_Request>(R"({"name":"s","event":"1:loc:msg",
        "agent_metadata":{"agent":{"id":"001"}},"trace_level":"ALL","asset_trace":["decoder/a/0","filter/b/0"]})");
    EXPECT_EQ(req.event(), "1:loc:msg");
    ASSERT_TRUE(req.has_agent_metadata());
    EXPECT_EQ(req.asset_trace_size(), 2);
    // Absent metadata can be told from an empty object, because message fields track presence.
    EXPECT_FALSE(parsed<tester::RunPost_Request>(R"({"name":"s"})").has_agent_metadata());
    // Looked up by its declared name: agent_metadata is not turned into camel case when printed.
    EXPECT_EQ(printed(req).at("agent_metadata"), json::parse(R"({"agent":{"id":"001"}})"));
    expectRoundTrip(req);
}

TEST(TesterMessages, PublicRunRequestTraceLevelIsText)
{
    // Here trace_level is a string, so the lower-case form that the enum of the other request
    // drops is kept exactly as sent. Turning it into a level is left to whoever reads the request.
    auto req = parsed<tester::PublicRunPost_Request>(R"({"queue":127,"location":"/var/log/x","event":"line",
        "trace_level":"asset_only","space":"std","metadata":{"kelto":{"host":{"name":"h"}}}})");
    EXPECT_EQ(req.queue(), 127u);
    EXPECT_EQ(req.trace_level(), "asset_only");
    EXPECT_EQ(req.space(), "std");
    ASSERT_TRUE(req.has_metadata());
    EXPECT_EQ(printed(req).at("metadata"), json::parse(R"({"kelto":{"host":{"name":"h"}}})"));
    expectRoundTrip(req);

    auto bare = parsed<tester::PublicRunPost_Request>("{}");
    EXPECT_EQ(bare.queue(), 0u);
    EXPECT_FALSE(bare.has_metadata());
    // An empty object counts as given metadata, unlike the bare request above.
    EXPECT_TRUE(parsed<tester::PublicRunPost_Request>(R"({"metadata":{}})").has_metadata());
}

TEST(TesterMessages, RunAnswerWithResult)
{
    tester::RunPost_Response resp;
    resp.set_status(eng::OK);
    auto* result = resp.mutable_result();
    // A Struct is a map from names to values, and the setter used decides the JSON type of each
    // member.
    auto& output = *result->mutable_output()->mutable_fields();
    output["message"].set_string_value("hi");
    output["count"].set_number_value(3);
    auto* trace = result->add_asset_traces();
    trace->set_asset("decoder/a/0");
    trace->set_success(true);
    // Only the asset is set; success then prints as false and traces as [], so a trace entry has
    // the same members whether or not it succeeded.
    result->add_asset_traces()->set_asset("decoder/b/0");
    auto* validation = result->mutable_validation();
    validation->set_valid(false);
    // The first error sets no expected or actual type, and both must be left out of the JSON; the
    // second sets them and prints all four members.
    auto* tmp = validation->add_errors();
    tmp->set_path("_tmp");
    tmp->set_kind("temporary_field_not_allowed");
    auto* typed = validation->add_errors();
    typed->set_path("tags[0]");
    typed->set_kind("invalid_type");
    typed->set_expected("keyword");
    typed->set_actual("number");

    // Array order is part of the comparison, so traces and errors must come out in the order they
    // were added, while member order is free.
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","result":{
        "output":{"message":"hi","count":3},
        "asset_traces":[{"asset":"decoder/a/0","success":true,"traces":[]},
                        {"asset":"decoder/b/0","success":false,"traces":[]}],
        "validation":{"valid":false,"errors":[
            {"path":"_tmp","kind":"temporary_field_not_allowed"},
            {"path":"tags[0]","kind":"invalid_type","expected":"keyword","actual":"number"}]}}})"));
    expectRoundTrip(resp);

    tester::RunPost_Response noValidation;
    noValidation.set_status(eng::OK);
    // Calling mutable_output() without filling it creates an empty output, printed as {}.
    // Validation is never touched, so it is left out, which differs from a validation whose valid
    // is false.
    noValidation.mutable_result()->mutable_output();
    EXPECT_EQ(printed(noValidation), json::parse(R"({"status":"OK","result":{"output":{},"asset_traces":[]}})"));

    tester::RunPost_Response failed;
    failed.set_status(eng::ERROR);
    failed.set_error("Timeout waiting for ingestTest");
    // A failed run has no result member at all, so a reader should look at status before reaching
    // into result.
    EXPECT_EQ(printed(failed), json::parse(R"({"status":"ERROR","error":"Timeout waiting for ingestTest"})"));
}
