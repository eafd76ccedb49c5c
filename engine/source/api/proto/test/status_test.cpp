// Tests of the status message's JSON form: maps keyed by name, empty maps as objects.
#include <gtest/gtest.h>

#include <status.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace status = com::kelto::api::engine::status;
using nlohmann::json;

// Shows how the status answer turns protobuf maps into JSON objects whose members are the map
// keys. One case prints an answer with nothing but its status set, the other fills the three maps,
// compares the whole JSON and reads it back.
TEST(StatusMessages, EmptyMapsPrintAsEmptyObjects)
{
    parsed<status::StatusGet_Request>("{}");
    status::StatusGet_Response resp;
    resp.set_status(eng::OK);
    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","ready":false,"spaces":{},"ioc":{},"geo":{}})"));
}

TEST(StatusMessages, MapsKeyedByName)
{
    status::StatusGet_Response resp;
    resp.set_status(eng::OK);
    resp.set_ready(true);
    // operator[] on a map creates the entry when the key is new, so merely naming "draft" below
    // adds a space with default fields.
    auto& space = (*resp.mutable_spaces())["std"];
    space.set_available(true);
    space.set_enabled(true);
    space.set_status("updating");
    space.set_hash("h1");
    // Printed as a JSON number, not as a string like a 64-bit integer.
    space.set_last_successful_update(1714550400);
    (*resp.mutable_spaces())["draft"];
    auto& type = (*resp.mutable_ioc())["connection"];
    // Only status is set; the other members still print their defaults. Entries of ioc and geo
    // have no enabled member, unlike spaces.
    type.set_status("failed");
    auto& city = (*resp.mutable_geo())["city"];
    city.set_available(true);
    city.set_status("ready");
    city.set_hash("md5");
    city.set_last_successful_update(7);

    EXPECT_EQ(printed(resp), json::parse(R"({"status":"OK","ready":true,
        "spaces":{"std":{"available":true,"enabled":true,"status":"updating","hash":"h1","last_successful_update":1714550400},
                  "draft":{"available":false,"enabled":false,"status":"","hash":"","last_successful_update":0}},
        "ioc":{"connection":{"available":false,"status":"failed","hash":"","last_successful_update":0}},
        "geo":{"city":{"available":true,"status":"ready","hash":"md5","last_successful_update":7}}})"));
    expectRoundTrip(resp);
}
