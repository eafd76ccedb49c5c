#ifndef JOB_REGISTRY_JOB_REGISTRY_H
#define JOB_REGISTRY_JOB_REGISTRY_H

/* What the module host hands to the job registry at its start. Any callback may be null. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct job_registry_host_ops_t
{
    /* 1 this node is a cluster worker, 0 it is not, -1 the host cannot tell. */
    int (*is_worker)(void);
    /* Marks agents silent since threshold (Unix seconds) disconnected; *out: JSON array of their ids. */
    int (*disconnect_agents)(int64_t threshold, const char* sync_status, char** out);
    /* *out: JSON array of the ids above last_id in that connection status. */
    int (*get_agents_by_status_from)(int last_id, const char* status, char** out);
    /* *out: the database daemon's answer for the agent, JSON text. */
    int (*get_agent_info)(int id, char** out);
    /* Releases a text of the three callbacks above; null allowed. */
    void (*free_json)(char* text);
    /* Asks the enrollment daemon to remove the agent; 0 with *error_code set when it answered. */
    int (*remove_agent)(int id, int timeout_seconds, int* error_code);
    int (*rotate_log_daily)(int compress, int keep_days, int max_rotations);
    /* 1 when a log file was at or above threshold_bytes and was rotated. */
    int (*rotate_log_size)(int compress, int keep_days, int max_rotations, int64_t threshold_bytes);
} job_registry_host_ops_t;

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(job_registry_host_ops_t) == 8 * sizeof(void*), "eight callback pointers");
static_assert(offsetof(job_registry_host_ops_t, is_worker) == 0 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, disconnect_agents) == 1 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, get_agents_by_status_from) == 2 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, get_agent_info) == 3 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, free_json) == 4 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, remove_agent) == 5 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, rotate_log_daily) == 6 * sizeof(void*));
static_assert(offsetof(job_registry_host_ops_t, rotate_log_size) == 7 * sizeof(void*));
#endif

#endif /* JOB_REGISTRY_JOB_REGISTRY_H */
