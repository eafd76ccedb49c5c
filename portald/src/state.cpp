#include <portald/state.h>

#include <cstring>
#include <ctime>

#include <cjson/cJSON.h>

#include <portald/input_queue.h>
#include <portald/intake.h>
#include <portald/netbuffer.h>
#include <portald/settings.h>
#include <shared/mutex_op.h>

namespace
{
struct State
{
    uint64_t recv_bytes;
    uint64_t sent_bytes;
    uint32_t tcp_sessions;
    uint32_t keys_reload_count;
    uint64_t events;
    uint64_t control;
    uint32_t upgrade_ack;
    uint32_t ping;
    uint32_t unknown;
    uint32_t dequeued_after;
    uint32_t recv_discarded;
    uint32_t events_failed;
    uint64_t keepalive;
    uint32_t startup;
    uint32_t shutdown;
    uint32_t request;
    uint64_t ack;
    uint64_t shared;
    uint32_t send_discarded;
    uint32_t inserted;
    uint32_t replaced;
    uint32_t processed;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
State g_state {};

template<typename T, typename U>
void add(T State::*field, U amount)
{
    TV_MutexLock locked(&g_lock);
    g_state.*field += static_cast<T>(amount);
}

void number(cJSON* object, const char* name, double value)
{
    cJSON_AddNumberToObject(object, name, value);
}
} // namespace

void rem_add_recv(uint64_t bytes) { add(&State::recv_bytes, bytes); }
void rem_add_send(uint64_t bytes) { add(&State::sent_bytes, bytes); }
void rem_inc_tcp(void) { add(&State::tcp_sessions, 1); }
void rem_dec_tcp(void)
{
    TV_MutexLock locked(&g_lock);
    if (g_state.tcp_sessions > 0)
    {
        --g_state.tcp_sessions;
    }
}
void rem_inc_keys_reload(void) { add(&State::keys_reload_count, 1); }
void rem_inc_recv_events(void) { add(&State::events, 1); }
void rem_inc_recv_ctrl(void) { add(&State::control, 1); }
void rem_inc_recv_upgrade_ack(void) { add(&State::upgrade_ack, 1); }
void rem_inc_recv_ping(void) { add(&State::ping, 1); }
void rem_inc_recv_unknown(void) { add(&State::unknown, 1); }
void rem_inc_recv_dequeued(void) { add(&State::dequeued_after, 1); }
void rem_inc_recv_discarded(void) { add(&State::recv_discarded, 1); }
void rem_inc_recv_events_failed(void) { add(&State::events_failed, 1); }
void rem_inc_recv_ctrl_keepalive(void) { add(&State::keepalive, 1); }
void rem_inc_recv_ctrl_startup(void) { add(&State::startup, 1); }
void rem_inc_recv_ctrl_shutdown(void) { add(&State::shutdown, 1); }
void rem_inc_recv_ctrl_request(void) { add(&State::request, 1); }
void rem_inc_send_ack(void) { add(&State::ack, 1); }
void rem_inc_send_shared(void) { add(&State::shared, 1); }
void rem_inc_send_discarded(void) { add(&State::send_discarded, 1); }
void rem_inc_ctrl_queue_inserted(void) { add(&State::inserted, 1); }
void rem_inc_ctrl_queue_replaced(void) { add(&State::replaced, 1); }
void rem_inc_ctrl_queue_processed(void) { add(&State::processed, 1); }

void rem_state_reset(void)
{
    TV_MutexLock locked(&g_lock);
    g_state = State {};
}

cJSON* rem_create_state_json(void)
{
    State s {};
    {
        TV_MutexLock locked(&g_lock);
        s = g_state;
    }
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
    number(input, "size", static_cast<double>(rem_get_input_max_bytes()));
    number(input, "usage", static_cast<double>(rem_get_input_bytes_used()));
    number(metrics, "tcp_sessions", s.tcp_sessions);
    number(metrics, "tcp_sessions_unassociated", static_cast<double>(nb_unauthenticated_count(&netbuffer_recv)));
    number(metrics, "control_messages_queue_usage", static_cast<double>(rem_control_queue_usage()));
    cJSON* breakdown = cJSON_AddObjectToObject(metrics, "control_messages_queue_breakdown");
    number(breakdown, "inserted", s.inserted);
    number(breakdown, "replaced", s.replaced);
    number(breakdown, "processed", s.processed);
    return root;
}
