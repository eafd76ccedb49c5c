#pragma once
// Counters of the legacy side and the state document of the "getstats" command.
#include <cstddef>
#include <cstdint>

typedef struct cJSON cJSON;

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

// New object; the caller frees it.
cJSON* rem_create_state_json(void);
// Zeroes every counter (tests).
void rem_state_reset(void);
