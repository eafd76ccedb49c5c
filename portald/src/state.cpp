// The state document of the "getstats" command: the counters with the figures of the
// input queue, the unauthenticated peers and the control queue read at the same call.
#include <portald/state.h>

#include <ctime>

#include <cjson/cJSON.h>

#include <portald/traffic_metrics/counters.h>
#include <portald/intake/input_queue.h>
#include <portald/intake/intake.h>
#include <portald/network/netbuffer.h>
#include <portald/daemon_config/settings.h>

namespace
{
// Every figure is handed over as a double, the type cJSON keeps numbers in, so a byte count stays
// exact up to 2^53 and is rounded above that. A failed addition is not reported to the caller.
void number(cJSON* object, const char* name, double value)
{
    cJSON_AddNumberToObject(object, name, value);
}
} // namespace

// The caller owns the returned tree and frees it with cJSON_Delete. The inner objects belong to
// the root, so that one call releases them all. Keys appear in the order they are added here.
cJSON* rem_create_state_json(void)
{
    // One copy serves every counter below, so the breakdowns belong to the same moment even if
    // other threads keep counting while the document is built.
    const rem_counters_t s = rem_counters_snapshot();
    cJSON* root = cJSON_CreateObject();
    number(root, "uptime", static_cast<double>(portald_start_time));
    number(root, "timestamp", static_cast<double>(time(nullptr)));
    cJSON_AddStringToObject(root, "name", PORTALD_NAME);
    cJSON* metrics = cJSON_AddObjectToObject(root, "metrics");
    cJSON* bytes = cJSON_AddObjectToObject(metrics, "bytes");
    number(bytes, "received", static_cast<double>(s.recv_bytes));
    number(bytes, "sent", static_cast<double>(s.sent_bytes));
    number(metrics, "keys_reload_count", s.keys_reload_count);
    cJSON* messages = cJSON_AddObjectToObject(metrics, "messages");
    cJSON* received = cJSON_AddObjectToObject(messages, "received_breakdown");
    number(received, "control", static_cast<double>(s.control));
    // The breakdown sits beside the "control" total inside "received_breakdown", so a reader finds
    // requests under metrics, messages, received_breakdown, control_breakdown, request.
    cJSON* control = cJSON_AddObjectToObject(received, "control_breakdown");
    number(control, "keepalive", static_cast<double>(s.keepalive));
    number(control, "request", s.request);
    number(control, "shutdown", s.shutdown);
    number(control, "startup", s.startup);
    number(received, "events_failed", s.events_failed);
    number(received, "dequeued_after", s.dequeued_after);
    number(received, "discarded", s.recv_discarded);
    number(received, "events", static_cast<double>(s.events));
    number(received, "ping", s.ping);
    number(received, "unknown", s.unknown);
    number(received, "upgrade_ack", s.upgrade_ack);
    cJSON* sent = cJSON_AddObjectToObject(messages, "sent_breakdown");
    number(sent, "ack", static_cast<double>(s.ack));
    number(sent, "discarded", s.send_discarded);
    number(sent, "shared", static_cast<double>(s.shared));
    cJSON* queues = cJSON_AddObjectToObject(metrics, "queues");
    cJSON* input = cJSON_AddObjectToObject(queues, "received");
    // Both figures are asked from the queue now and not taken from the snapshot, so they can be
    // slightly newer than the counters.
    number(input, "size", static_cast<double>(rem_get_input_max_bytes()));
    number(input, "usage", static_cast<double>(rem_get_input_bytes_used()));
    number(metrics, "tcp_sessions", s.tcp_sessions);
    number(metrics, "tcp_sessions_unassociated", static_cast<double>(nb_unauthenticated_count(&netbuffer_recv)));
    // The usage is a live level that falls again as the worker takes messages, while the breakdown
    // after it comes from the snapshot. The two need not add up exactly.
    number(metrics, "control_messages_queue_usage", static_cast<double>(rem_control_queue_usage()));
    cJSON* breakdown = cJSON_AddObjectToObject(metrics, "control_messages_queue_breakdown");
    number(breakdown, "inserted", s.inserted);
    number(breakdown, "replaced", s.replaced);
    number(breakdown, "processed", s.processed);
    return root;
}
