// The control-message checks and saves of control_msg.cpp, called by the message
// workers, the control worker and the shared-file senders.
#pragma once
// Legacy agents' control messages: checked on a message worker, then turned into the
// agent's state in the database daemon on the single control worker, which also
// decides whether the agent must be sent its group's merged file.
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include <shared/hash_op.h>
#include <shared/queue_linked_op.h>
#include <tv_crypto/keystore.h>

typedef struct cJSON cJSON;

typedef struct pending_data_t
{
    char* message;
    char* group;
    char merged_sum[33];
    char legacy_sum[33];
    char reported_sum[33];
    int32_t queued;
} pending_data_t;

// Guards the pending-data table, its records and the queued flags; taken before files_mutex.
extern pthread_mutex_t pending_data_mutex;
extern TVHash* pending_data;
// Owned agent id texts waiting for a shared-file sender.
extern linked_queue* pending_queue;

// -1 invalid, 0 handled here (a request answer), 1 to be queued for save_controlmsg.
int validate_control_msg(const agent_keyentry_t* key, char* msg, size_t length, char** cleaned, int* is_startup,
                         int* is_shutdown, unsigned char* send_ack);
void save_controlmsg(const agent_keyentry_t* key, char* msg, int* kdb_sock, unsigned char* post_startup,
                     int is_startup, int is_shutdown);
void send_wrong_version_response(const char* agent_id, const char* reason, int status_code, const char* version,
                                 int* kdb_sock);
// The master's "data" answer to a worker's group request (a new object), or null.
cJSON* assign_group_to_agent_worker(const char* agent_id, const char* md5);
void manager_init(void);
// Drops the pending data and the delivery queue (tests).
void TEST_manager_reset(void);
