// Tests of the metrics and raw event indexer messages' JSON form.
#include <gtest/gtest.h>

#include <metrics.pb.h>
#include <rawevtindexer.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace metrics = com::kelto::api::engine::metrics;
namespace rawevt = com::kelto::api::engine::rawevtindexer;
using nlohmann::json;

// Checks which metrics and indexer members can be told apart as absent or set to a default.
// Requests are parsed and asked through has_ accessors; answers are built with setters and their
// printed form is compared whole, so an unexpected extra member fails as well as a missing one.
// Fields that track presence are printed only once set, whereas repeated fields and plain scalars
// are printed even when untouched.
TEST(MetricsMessages, RequestPresence)
{
    auto bare = parsed<metrics::Enable_Request>("{}");
    EXPECT_FALSE(bare.has_instrumentname());
    EXPECT_FALSE(bare.has_status());
    EXPECT_FALSE(bare.has_space());

    // Presence is separate from value: status false and an empty space both count as given, unlike
    // in the bare request above. A handler can therefore tell "disable" from "not said".
    auto off = parsed<metrics::Enable_Request>(R"({"instrumentName":"events.received","status":false,"space":""})");
    ASSERT_TRUE(off.has_status());
    EXPECT_FALSE(off.status());
    EXPECT_TRUE(off.has_space());
    EXPECT_EQ(off.space(), "");
    // The comparison also covers presence, so the round trip fails if the false status or the
    // empty space is lost in printing.
    expectRoundTrip(off);

    auto get = parsed<metrics::Get_Request>(R"({"instrumentName":"x","space":"std"})");
    EXPECT_EQ(get.space(), "std");
    EXPECT_FALSE(parsed<metrics::List_Request>("{}").has_space());
    parsed<metrics::Dump_Request>("{}");
}

TEST(MetricsMessages, AnswersPrintOnlyWhatIsSet)
{
    metrics::Enable_Response enable;
    enable.set_status(eng::OK);
    enable.set_content("Metric 'events.received' enabled");
    EXPECT_EQ(printed(enable), json::parse(R"({"status":"OK","content":"Metric 'events.received' enabled"})"));

    // Only status and error are set, so name, type, enabled and value stay out of the answer.
    metrics::Get_Response failed;
    failed.set_status(eng::ERROR);
    failed.set_error("Metric 'x' not found");
    EXPECT_EQ(printed(failed), json::parse(R"({"status":"ERROR","error":"Metric 'x' not found"})"));

    metrics::Get_Response get;
    get.set_status(eng::OK);
    get.set_name("space.std.events.discarded");
    get.set_type("counter");
    // False and 0 are assigned explicitly because the assignment makes them appear; without these
    // two calls the members would be missing from the printed answer.
    get.set_enabled(false);
    get.set_value(0);
    EXPECT_EQ(printed(get), json::parse(R"({"status":"OK","name":"space.std.events.discarded",
        "type":"counter","enabled":false,"value":0})"));
    expectRoundTrip(get);

    metrics::List_Response list;
    list.set_status(eng::ERROR);
    list.set_error("No metrics registered");
    // names is repeated and has no presence, so it is printed as an empty array even in an error
    // answer.
    EXPECT_EQ(printed(list), json::parse(R"({"status":"ERROR","error":"No metrics registered","names":[]})"));
}

TEST(MetricsMessages, Dump)
{
    metrics::Dump_Response dump;
    dump.set_status(eng::OK);
    // name, uptime and timestamp are absent until set, while the two lists are already there as
    // [].
    EXPECT_EQ(printed(dump), json::parse(R"({"status":"OK","global":[],"spaces":[]})"));

    dump.set_name("kelto-manager-verdictd");
    dump.set_uptime("2024-05-01T08:30:00");
    dump.set_timestamp("2024-05-01T09:00:00");
    auto* global = dump.add_global();
    global->set_name("events.received");
    global->set_type("counter");
    global->set_enabled(true);
    global->set_value(12.5);
    auto* space = dump.add_spaces();
    // A space with an empty name is still an entry of its own, and its name is printed as "".
    space->set_name("");
    auto* metric = space->add_metrics();
    metric->set_name("events.unclassified");
    metric->set_type("gauge_int");
    metric->set_enabled(true);
    // value holds fractions, as 12.5 above shows; a whole number such as 3 compares equal to the
    // integer in the expected JSON.
    metric->set_value(3);
    EXPECT_EQ(printed(dump), json::parse(R"({"status":"OK","name":"kelto-manager-verdictd",
        "uptime":"2024-05-01T08:30:00","timestamp":"2024-05-01T09:00:00",
        "global":[{"name":"events.received","type":"counter","enabled":true,"value":12.5}],
        "spaces":[{"name":"","metrics":[{"name":"events.unclassified","type":"gauge_int","enabled":true,"value":3}]}]})"));
    expectRoundTrip(dump);
}

TEST(RawEvtIndexerMessages, Status)
{
    parsed<rawevt::RawEvtIndexerStatus_Request>("{}");
    rawevt::RawEvtIndexerStatus_Response resp;
    resp.set_status(eng::OK);
    // Unlike the optional members of the metrics answers, enabled is printed as false without
    // being set.
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","enabled":false})"));
    resp.set_enabled(true);
    expectRoundTrip(resp);
}
