// The control queue of control_queue.cpp: the message workers file into it, start-up
// runs its worker, control_msg_test drives it.
#pragma once
// The control-message queue between the message workers and the single control
// worker: the latest control message of each agent, keyed by agent id.
#include <cstddef>

#include <shared/indexed_queue_op.h>
#include <tv_crypto/keystore.h>

typedef struct control_msg_record_t
{
    agent_keyentry_t* key;      // owned copy of the agent's entry as the frame found it; its id is the queue's key
    char* message;              // owned, NUL-terminated; the control text without "#!-" (or its cleaned form)
    int is_startup;             // 1 for an agent start-up message, else 0
    int is_shutdown;            // 1 for an agent shutdown message, else 0
    unsigned char post_startup; // the entry's flag: 1 from a start-up until a keep-alive asks for sync
} control_msg_record_t;

extern indexed_queue* control_queue;

void control_queue_init(size_t capacity);
// Drops the queue and what it holds (tests).
void TEST_control_queue_reset(void);
void control_item_free(void* record);
const char* control_queue_get_key(void* record);
// "#!-agent ack " without waiting; a peer that does not read is closed.
void send_control_ack(const char* agent_id);
// The hand-off of a validated message (validate_control_msg's result, its cleaned text
// or the message): queued for the control worker when the result is 1, after the
// metadata cache learnt from it. Takes over key and cleaned.
void rem_queue_control_msg(int result, agent_keyentry_t* key, char* cleaned, const char* msg, size_t length,
                           int is_startup, int is_shutdown, unsigned char post_startup);
// One record off the queue (waits for one) through save_controlmsg.
void control_msg_process_next(int* kdb_sock);
void* control_msg_worker(void* unused);
