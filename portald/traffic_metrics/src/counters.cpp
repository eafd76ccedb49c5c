// The counters behind one mutex: cheap enough for the hot path of the listener and
// the workers, copied whole for the state document.
#include <portald/traffic_metrics/counters.h>

#include <shared/mutex_op.h>

namespace
{
using State = rem_counters_t;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
State g_state {};

template<typename T, typename U>
void add(T State::*field, U amount)
{
    TV_MutexLock locked(&g_lock);
    g_state.*field += static_cast<T>(amount);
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

void TEST_rem_state_reset(void)
{
    TV_MutexLock locked(&g_lock);
    g_state = State {};
}

rem_counters_t rem_counters_snapshot(void)
{
    TV_MutexLock locked(&g_lock);
    return g_state;
}
