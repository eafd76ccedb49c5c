// The counter calls of counters.cpp, for the network, the intake, the control plane
// and the file senders; state.cpp reads the whole record.
#pragma once
// The legacy road's message and byte counters, bumped by every part of the daemon
// from any thread and read whole by the state document of the "getstats" command.
#include <cstddef>
#include <cstdint>

typedef struct rem_counters_t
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
} rem_counters_t;

void rem_add_recv(uint64_t bytes);
void rem_add_send(uint64_t bytes);
void rem_inc_tcp(void);
void rem_dec_tcp(void);
void rem_inc_keys_reload(void);
void rem_inc_recv_events(void);
void rem_inc_recv_ctrl(void);
void rem_inc_recv_upgrade_ack(void);
void rem_inc_recv_ping(void);
void rem_inc_recv_unknown(void);
void rem_inc_recv_dequeued(void);
void rem_inc_recv_discarded(void);
void rem_inc_recv_events_failed(void);
void rem_inc_recv_ctrl_keepalive(void);
void rem_inc_recv_ctrl_startup(void);
void rem_inc_recv_ctrl_shutdown(void);
void rem_inc_recv_ctrl_request(void);
void rem_inc_send_ack(void);
void rem_inc_send_shared(void);
void rem_inc_send_discarded(void);
void rem_inc_ctrl_queue_inserted(void);
void rem_inc_ctrl_queue_replaced(void);
void rem_inc_ctrl_queue_processed(void);

// Every counter as of one moment.
rem_counters_t rem_counters_snapshot(void);
// Zeroes every counter (tests).
void TEST_rem_state_reset(void);
