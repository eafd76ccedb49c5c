// Tests of the dumper, geo and IOC messages' JSON form.
#include <gtest/gtest.h>

#include <api/proto/responses.hpp>
#include <event_dumper.pb.h>
#include <geo.pb.h>
#include <ioc.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace dumper = com::kelto::api::engine::event_dumper;
namespace geo = com::kelto::api::engine::geo;
namespace ioc = com::kelto::api::engine::ioc;
using nlohmann::json;

// Pins the member names and defaults that clients of these messages see. A case fills a message
// through its setters, compares printed() with a parsed literal, and sends the text back through
// expectRoundTrip. Requests go the other way, through parsed(), which records a test failure
// itself, so a call whose result is dropped is still a check. The cases share no state.
TEST(EventDumperMessages, StatusAnswer)
{
    parsed<dumper::EventDumperActivate_Request>("{}");
    parsed<dumper::EventDumperDeactivate_Request>(R"({"x":1})");
    parsed<dumper::EventDumperStatus_Request>("{}");

    dumper::EventDumperStatus_Response resp;
    resp.set_status(eng::OK);
    // active was not set, yet it is printed as false: a plain scalar field appears with its
    // default value.
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","active":false})"));
    resp.set_active(true);
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","active":true})"));
    expectRoundTrip(resp);
}

TEST(GeoMessages, DbGetErrorIsAlwaysPrinted)
{
    EXPECT_EQ(parsed<geo::DbGet_Request>(R"({"ip":"::1"})").ip(), "::1");

    geo::DbGet_Response resp;
    resp.set_status(eng::OK);
    auto& data = *resp.mutable_data()->mutable_fields();
    (*data["geo"].mutable_struct_value()->mutable_fields())["city"].set_string_value("X");
    // Asking for the mutable struct selects the value's kind, so "as" prints as {} even though
    // nothing is put in it.
    data["as"].mutable_struct_value();
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","error":"","data":{"geo":{"city":"X"},"as":{}}})"));
    expectRoundTrip(resp);

    // The error answer has no data member, because an unset message field is left out while plain
    // fields print their defaults.
    auto answer = api::badRequestResponse<geo::DbGet_Response>("IP cannot be empty");
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"status":"ERROR","error":"IP cannot be empty"})"));
}

TEST(GeoMessages, DbListEntries)
{
    geo::DbList_Response resp;
    resp.set_status(eng::OK);
    // An empty repeated field prints as [], so a reader can iterate over entries without testing
    // for the member.
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","entries":[]})"));
    auto* entry = resp.add_entries();
    entry->set_name("city.mmdb");
    entry->set_path("/var/geo/city.mmdb");
    entry->set_hash("abc");
    entry->set_createdat(1714550400);
    entry->set_type("city");
    // int64 travels as a JSON string.
    EXPECT_EQ(printed(resp).at("entries")[0], json::parse(R"({"name":"city.mmdb","path":"/var/geo/city.mmdb",
        "hash":"abc","createdAt":"1714550400","type":"city"})"));
    expectRoundTrip(resp);
    // Parsing also takes a plain number for an int64, so the quoted form is needed only when
    // reading printed text.
    EXPECT_EQ(parsed<geo::DbEntry>(R"({"createdAt":5})").createdat(), 5);
}

TEST(IocMessages, UpdateRequestAndState)
{
    auto req = parsed<ioc::UpdateIoc_Request>(R"({"path":"/in/ioc.json","hash":"h1"})");
    EXPECT_EQ(req.path(), "/in/ioc.json");
    EXPECT_EQ(req.hash(), "h1");
    parsed<ioc::GetIocState_Request>("{}");

    ioc::GetIocState_Response state;
    state.set_status(eng::OK);
    EXPECT_EQ(printed(state), json::parse(R"({"status":"OK","hash":"","updating":false,"lastError":""})"));
    state.set_status(eng::ERROR);
    state.set_lasterror("Store is not available");
    EXPECT_EQ(printed(state).at("lastError"), "Store is not available");
    expectRoundTrip(state);

    // Without an `error` field the shared error answers do not apply.
    static_assert(!api::StatusAnswer<ioc::GetIocState_Response>);
    static_assert(api::StatusAnswer<geo::DbGet_Response>);
}
