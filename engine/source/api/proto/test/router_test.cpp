// Tests of the router messages' JSON form: entries, defaults, posts, priorities, tables.
#include <gtest/gtest.h>

#include <router.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace router = com::kelto::api::engine::router;
using nlohmann::json;

namespace
{
// Compares router messages with the JSON they print and the requests they parse into. This
// function supplies a filled entry without a description, which the entry, route and table cases
// then change or embed. What most of the cases turn on is presence: description, route and error
// appear only when set, while the entry's other fields and the table are printed even at their
// defaults.
router::Entry entry(const char* name, router::State state)
{
    router::Entry e;
    e.set_name(name);
    e.set_namespaceid("ns_1");
    e.set_priority(10);
    e.set_entry_status(state);
    e.set_uptime(42);
    return e;
}
} // namespace

TEST(RouterMessages, EntryDescriptionOnlyWhenSet)
{
    auto e = entry("r1", router::ENABLED);
    EXPECT_EQ(printed(e), json::parse(R"({"name":"r1","namespaceId":"ns_1","priority":10,
        "entry_status":"ENABLED","uptime":42})"));
    // An empty description that has been set is printed as "", so it differs from one never given.
    e.set_description("");
    EXPECT_EQ(printed(e).at("description"), "");
    e.set_description("main route");
    EXPECT_EQ(printed(e).at("description"), "main route");
    expectRoundTrip(e);
}

TEST(RouterMessages, DefaultsAreAlwaysPrinted)
{
    router::Entry e;
    // Compares the whole object, so it also shows that description is the one entry member missing
    // by default.
    EXPECT_EQ(printed(e), json::parse(R"({"name":"","namespaceId":"","priority":0,
        "entry_status":"STATE_UNKNOWN","uptime":0})"));
}

TEST(RouterMessages, RoutePostPresenceOfRoute)
{
    EXPECT_FALSE(parsed<router::RoutePost_Request>("{}").has_route());
    // An explicit null counts as no route, the same as leaving the member out, whereas an empty
    // object below counts as a route with default fields.
    EXPECT_FALSE(parsed<router::RoutePost_Request>(R"({"route":null})").has_route());
    EXPECT_TRUE(parsed<router::RoutePost_Request>(R"({"route":{}})").has_route());

    auto req = parsed<router::RoutePost_Request>(
        R"({"route":{"name":"r","namespaceId":"ns_2","priority":7,"description":"d"}})");
    ASSERT_TRUE(req.route().has_description());
    // The JSON member is namespaceId, but C++ accessors are in lower case, hence namespaceid().
    EXPECT_EQ(req.route().namespaceid(), "ns_2");
    EXPECT_EQ(req.route().priority(), 7u);
    EXPECT_FALSE(parsed<router::RoutePost_Request>(R"({"route":{"name":"r"}})").route().has_description());
    expectRoundTrip(req);
}

TEST(RouterMessages, NameRequestsAndPatchPriority)
{
    EXPECT_EQ(parsed<router::RouteDelete_Request>(R"({"name":"a"})").name(), "a");
    EXPECT_EQ(parsed<router::RouteGet_Request>(R"({"name":"b"})").name(), "b");
    EXPECT_EQ(parsed<router::RouteReload_Request>(R"({"name":"c"})").name(), "c");
    // Priority has no presence here: leaving it out reads as 0 and cannot be told from a sent 0.
    EXPECT_EQ(parsed<router::RoutePatchPriority_Request>(R"({"name":"d"})").priority(), 0u);
    EXPECT_EQ(parsed<router::RoutePatchPriority_Request>(R"({"name":"d","priority":5})").priority(), 5u);
    // The table request needs no members; this one is unknown and is ignored.
    parsed<router::TableGet_Request>(R"({"anything":[1]})");
    EXPECT_EQ(parsed<router::QueuePost_Request>(R"({"kelto_event":"1:x:y"})").kelto_event(), "1:x:y");
}

TEST(RouterMessages, RouteGetAnswers)
{
    router::RouteGet_Response ok;
    ok.set_status(eng::OK);
    *ok.mutable_route() = entry("r1", router::DISABLED);
    auto j = printed(ok);
    EXPECT_EQ(j.at("status"), "OK");
    // error is left out of a successful answer instead of being printed as "".
    EXPECT_FALSE(j.contains("error"));
    EXPECT_EQ(j.at("route").at("entry_status"), "DISABLED");
    expectRoundTrip(ok);

    router::RouteGet_Response failed;
    failed.set_status(eng::ERROR);
    failed.set_error("Route 'x' not found");
    // The unset route is missing altogether, not null.
    EXPECT_EQ(printed(failed), json::parse(R"({"status":"ERROR","error":"Route 'x' not found"})"));
}

TEST(RouterMessages, TableAlwaysPrinted)
{
    router::TableGet_Response resp;
    resp.set_status(eng::OK);
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","table":[]})"));
    *resp.add_table() = entry("a", router::ENABLED);
    *resp.add_table() = entry("b", router::DISABLED);
    auto j = printed(resp);
    ASSERT_EQ(j.at("table").size(), 2u);
    // Entries keep the order in which they were added, so "b" is at index 1.
    EXPECT_EQ(j.at("table")[1].at("name"), "b");
    expectRoundTrip(resp);
}
