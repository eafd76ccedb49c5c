// The job registry module's C entry: the start record the host fills and its callbacks.
#pragma once

/* What the module host hands to the job registry at its start. Any callback may be null. */

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JOB_REGISTRY_PATH_MAX 4096
#define JOB_REGISTRY_VERSION_MAX 64
/* task_ttl .. manager_task_executor_threads: the host copies its own settings block as it is. */
#define JOB_REGISTRY_SETTINGS_BYTES 140

/* The start record: zero-filled by the host and read by the module only during its start call.
   An integer 0 means the module's default; -1 in a "zero form" field means the operator asked for 0. */
typedef struct job_registry_config_t
{
    char task_socket[JOB_REGISTRY_PATH_MAX];
    char tasks_db[JOB_REGISTRY_PATH_MAX];
    char holdings_sync_socket[JOB_REGISTRY_PATH_MAX];

    int32_t task_ttl;
    int32_t cleanup_interval;
    int32_t max_payload_bytes;
    int32_t max_tasks_per_poll;
    int32_t manager_task_max_attempts;
    int32_t manager_task_max_defer;
    int32_t manager_task_backoff_base;
    int32_t manager_task_backoff_cap;
    int32_t manager_task_defer_base;
    int32_t manager_task_poll_interval;
    int32_t manager_task_sweep_interval;
    int32_t manager_task_claim_grace;
    int32_t manager_task_kdb_timeout;
    int32_t manager_task_vd_scan_timeout;
    int32_t manager_task_delete_timeout;
    int32_t manager_task_max_pending_deletes;
    int32_t manager_task_max_pending_scans;
    int32_t manager_task_retention_days;
    int32_t manager_task_dead_letter_retention_days;
    int32_t manager_task_history_per_schedule;
    int32_t manager_task_max_rows;
    /* Seconds; 0 when the host could not read its global section. */
    int32_t agents_disconnection_time;
    /* Minutes; 0 or less: off. */
    int32_t manager_task_delete_old_agents;
    int32_t manager_task_monitor_agents;
    int32_t manager_task_disconnect_log_max;
    int32_t manager_task_log_rotate;
    int32_t manager_task_log_compress;
    int32_t manager_task_log_keep_days;
    /* MiB; negative: size rotation off. */
    int32_t manager_task_log_size_rotate;
    int32_t manager_task_log_daily_rotations;
    int32_t manager_task_log_day_wait;
    int32_t manager_task_delete_old_batch;
    int32_t manager_task_delete_old_budget;
    int32_t manager_task_io_threads;
    int32_t manager_task_executor_threads;

    int32_t upgrade_enabled;
    char kpk_repository[JOB_REGISTRY_PATH_MAX];
    char upgrade_dir[JOB_REGISTRY_PATH_MAX];
    char manager_version[JOB_REGISTRY_VERSION_MAX];

    int32_t upgrade_workers;
    int32_t upgrade_queue_depth;
    /* Seconds. */
    int32_t upgrade_batch_deadline;
    int32_t upgrade_max_agents;
    int32_t upgrade_download_attempts;
    /* Milliseconds. */
    int32_t upgrade_download_timeout;
    int32_t upgrade_max_concurrent_downloads;
    /* Seconds. */
    int32_t upgrade_versions_ttl;

    /* 1 when the host could read the agent-communication daemon's section. */
    int32_t remote_read;
    int32_t legacy_enabled;
    /* -1 unset, 0 "none", 1 "certificate", 2 "full". */
    int32_t verification_mode;
} job_registry_config_t;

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

/* The host's log sink: level (0 debug, 1 info, 2 warning, 3 error, 4 critical, 5 verbose debug), tag, source
   file, line, function, printf-style format and its arguments. */
typedef void (*job_registry_log_fn)(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args);

/* 0 when the module runs afterwards (also when it already ran); -1 for a null record or a failed start. The
   records are read during the call only. The first non-null log callback is kept for the module's lifetime. */
int job_registry_start(job_registry_log_fn log,
                       const job_registry_config_t* config,
                       const job_registry_host_ops_t* ops);
/* Stops and frees everything the start built; safe at any time, any number of times. */
void job_registry_stop(void);

/* The host's usual CA bundle paths, null-terminated. */
extern const char* const tv_ca_bundle_candidates[];
/* The first candidate that exists (null: tv_ca_bundle_candidates), or null. Returns a pointer of the list. */
const char* tv_find_ca_bundle(const char* const* candidates);

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(job_registry_config_t) == 20732, "the host's start record, byte for byte");
static_assert(offsetof(job_registry_config_t, task_socket) == 0);
static_assert(offsetof(job_registry_config_t, tasks_db) == 4096);
static_assert(offsetof(job_registry_config_t, holdings_sync_socket) == 8192);
static_assert(offsetof(job_registry_config_t, task_ttl) == 12288);
static_assert(offsetof(job_registry_config_t, manager_task_max_attempts) == 12288 + 16);
static_assert(offsetof(job_registry_config_t, manager_task_claim_grace) == 12288 + 44);
static_assert(offsetof(job_registry_config_t, manager_task_max_pending_deletes) == 12288 + 60);
static_assert(offsetof(job_registry_config_t, agents_disconnection_time) == 12288 + 84);
static_assert(offsetof(job_registry_config_t, manager_task_log_size_rotate) == 12288 + 112);
static_assert(offsetof(job_registry_config_t, manager_task_executor_threads) == 12288 + 136);
static_assert(offsetof(job_registry_config_t, upgrade_enabled)
                  == offsetof(job_registry_config_t, task_ttl) + JOB_REGISTRY_SETTINGS_BYTES);
static_assert(offsetof(job_registry_config_t, upgrade_enabled) == 12428);
static_assert(offsetof(job_registry_config_t, kpk_repository) == 12432);
static_assert(offsetof(job_registry_config_t, upgrade_dir) == 16528);
static_assert(offsetof(job_registry_config_t, manager_version) == 20624);
static_assert(offsetof(job_registry_config_t, upgrade_workers) == 20688);
static_assert(offsetof(job_registry_config_t, upgrade_versions_ttl) == 20688 + 28);
static_assert(offsetof(job_registry_config_t, remote_read) == 20720);
static_assert(offsetof(job_registry_config_t, legacy_enabled) == 20724);
static_assert(offsetof(job_registry_config_t, verification_mode) == 20728);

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
