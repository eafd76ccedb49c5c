// Test of the "getstats" state document: every counter present, in its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <portald/state.h>

#include "portaldFixture.hpp"

namespace
{
// Sets the daemon's counters through the rem_ calls, has them rendered as a cJSON tree and checks
// names and values in it. The helper walks an object's linked list of children, which cJSON keeps
// in document order, so comparing its vector catches a missing, extra or moved member alike. An
// item's name is null in an array, so only objects may be passed.
std::vector<std::string> members(const cJSON* object)
{
    std::vector<std::string> out;
    for (const cJSON* item = object->child; item != nullptr; item = item->next)
    {
        out.emplace_back(item->string);
    }
    return out;
}

class State : public PortaldHome
{
};

TEST_F(State, DocumentHoldsEveryCounterInItsOrder)
{
    portald_start_time = 1234;
    rem_add_recv(10);
    // Two opens and one close leave one session, the value expected under tcp_sessions below.
    rem_inc_tcp();
    rem_inc_tcp();
    rem_dec_tcp();
    rem_inc_recv_ctrl_keepalive();
    rem_inc_send_discarded();
    rem_set_input_queue_max_bytes(4096);
    cJSON* state = rem_create_state_json();
    EXPECT_EQ(members(state), (std::vector<std::string> {"uptime", "timestamp", "name", "metrics"}));
    EXPECT_EQ(cJSON_GetObjectItem(state, "uptime")->valuedouble, 1234.0);
    // Borrowed from the tree, as is received below: neither is freed by itself, and both dangle
    // once state is deleted.
    const cJSON* metrics = cJSON_GetObjectItem(state, "metrics");
    EXPECT_EQ(members(metrics), (std::vector<std::string> {"bytes", "keys_reload_count", "messages", "queues",
                                                           "tcp_sessions", "tcp_sessions_unassociated",
                                                           "control_messages_queue_usage",
                                                           "control_messages_queue_breakdown"}));
    const cJSON* received = cJSON_GetObjectItem(cJSON_GetObjectItem(metrics, "messages"), "received_breakdown");
    EXPECT_EQ(members(received),
              (std::vector<std::string> {"control", "control_breakdown", "events_failed", "dequeued_after",
                                         "discarded", "events", "ping", "unknown", "upgrade_ack"}));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(received, "control_breakdown"), "keepalive")->valuedouble, 1.0);
    EXPECT_EQ(cJSON_GetObjectItem(metrics, "tcp_sessions")->valuedouble, 1.0);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(metrics, "queues"), "received"), "size")
                  ->valuedouble,
              4096.0);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(metrics, "bytes"), "received")->valuedouble, 10.0);
    cJSON_Delete(state);
    // The limit and the start time are process-wide and outlive the test, so both are set to zero
    // for whatever runs next in this process.
    rem_set_input_queue_max_bytes(0);
    portald_start_time = 0;
}
} // namespace
