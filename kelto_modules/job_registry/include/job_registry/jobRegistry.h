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
   An integer 0 means the module's default; -1 in a "zero form" field means the operator asked for 0.
   Texts are NUL-terminated within their array. A manager_task_* or upgrade_* number is the internal option
   kelto_modules.<name>: "a..b" is its range (the host ends outside it), "0: x" what the module takes for 0
   (and for less, unless the line names -1), "s" seconds. */
typedef struct job_registry_config_t
{
    char task_socket[JOB_REGISTRY_PATH_MAX]; // the task API's socket: queue/sockets/task-http.sock
    char tasks_db[JOB_REGISTRY_PATH_MAX]; // the task store: queue/tasks/tasks.db
    char holdings_sync_socket[JOB_REGISTRY_PATH_MAX]; // scan and indexer-delete tasks' socket

    int32_t task_ttl; // task-manager section: s a pending agent task waits to be fetched before it expires; 0: 3600
    int32_t cleanup_interval; // task-manager section: s between retention passes; 0: 300
    int32_t max_payload_bytes; // task-manager section: bytes of a task's payload; 0: 1048576
    int32_t max_tasks_per_poll; // task-manager section: agent tasks handed out per poll; 0: 100
    int32_t manager_task_max_attempts; // failed attempts before dead letter, 1..1000; 0: 8
    int32_t manager_task_max_defer; // deferrals before dead letter, 1..10000; 0: 48
    int32_t manager_task_backoff_base; // s before the first retry, doubling up to the cap, 1..3600; 0: 30
    int32_t manager_task_backoff_cap; // s the retry and deferral delays stop growing at, 1..86400; 0: 900
    int32_t manager_task_defer_base; // s after the first deferral, 1..3600; 0: 5 (never above the cap)
    int32_t manager_task_poll_interval; // s the scheduler sleeps at most between passes, 1..3600; 0: 60
    int32_t manager_task_sweep_interval; // s between sweeps of stale claims and the watchdog, 1..3600; 0: 60
    int32_t manager_task_claim_grace; // s a claim of this process is left alone by the sweep, 1..3600; 0: 30
    int32_t manager_task_kdb_timeout; // s handed to each agent removal, 1..600; 0: 10
    int32_t manager_task_vd_scan_timeout; // s of a scan task's request and its watchdog budget, 1..3600; 0: 300
    int32_t manager_task_delete_timeout; // s of an indexer-delete task's request and budget, 1..7200; 0: 600
    int32_t manager_task_max_pending_deletes; // indexer deletes pending at most, zero form (-1: no cap); 0: 20000
    int32_t manager_task_max_pending_scans; // scan tasks pending at most, zero form (-1: no cap); 0: 64
    int32_t manager_task_retention_days; // days finished tasks are kept, 1..3650; 0: 7
    int32_t manager_task_dead_letter_retention_days; // days dead-letter tasks are kept, 1..3650; 0: 30
    int32_t manager_task_history_per_schedule; // finished runs kept per schedule, 1..100000; 0: 20
    int32_t manager_task_max_rows; // ceiling of the tasks table, 1..100000000; 0: 100000
    int32_t agents_disconnection_time; // global section: s of silence until an agent is disconnected; 0 (unread): 900
    int32_t manager_task_delete_old_agents; // minutes past that before a silent agent is removed, 0..9600; 0: off
    int32_t manager_task_monitor_agents; // 0..1, host default 1: the disconnection sweep runs and names the agents
    int32_t manager_task_disconnect_log_max; // agents looked up and named per sweep, zero form (-1: none); 0: 200
    int32_t manager_task_log_rotate; // 0..1, host default 1: the manager log is rotated daily and by size
    int32_t manager_task_log_compress; // 0..1, host default 1: rotated logs are compressed
    int32_t manager_task_log_keep_days; // days rotated logs stay, zero form (-1: 0); 0: 31
    int32_t manager_task_log_size_rotate; // MiB at which the log rotates, zero form; 0: 512; -1: no size rotation
    int32_t manager_task_log_daily_rotations; // most rotated files of one day, 1..256; 0: 12
    int32_t manager_task_log_day_wait; // s after local midnight of the daily rotation, 1..600; 0: 10
    int32_t manager_task_delete_old_batch; // agents examined per run of the old-agent removal, 1..100000; 0: 200
    int32_t manager_task_delete_old_budget; // s one such run may take, 1..3600; 0: 30
    int32_t manager_task_io_threads; // the task API's I/O threads, 1..64; 0: 2
    int32_t manager_task_executor_threads; // executor workers, 1..64; 0: the hardware threads within 2..8

    int32_t upgrade_enabled; // task-manager section: 1 agent upgrades are on (the host's default), 0 off
    char kpk_repository[JOB_REGISTRY_PATH_MAX]; // task-manager section: the agent package repository; empty: unset
    char upgrade_dir[JOB_REGISTRY_PATH_MAX]; // where packages are kept: var/upgrade/
    char manager_version[JOB_REGISTRY_VERSION_MAX]; // the manager's version, as "v5.0.0"; in the repository user agent

    int32_t upgrade_workers; // upgrade service threads, 1..16; 0: half the hardware threads within 1..4
    int32_t upgrade_queue_depth; // upgrade requests waiting at once, 1..1000; 0: 8
    int32_t upgrade_batch_deadline; // s one repository request may take, 10..3600; 0: 180
    int32_t upgrade_max_agents; // agents one upgrade request may name, 1..100000; 0: 500
    int32_t upgrade_download_attempts; // tries of one package download, 1..10; 0: 3
    int32_t upgrade_download_timeout; // ms of one package download, 1000..600000; 0: 45000
    int32_t upgrade_max_concurrent_downloads; // package downloads at once, 1..32; 0: 2
    int32_t upgrade_versions_ttl; // s the repository's version list is kept, zero form (-1: not kept); 0: 300

    int32_t remote_read; // 1 when the host could read the agent-communication daemon's section
    int32_t legacy_enabled; // 1: that daemon's legacy listener is on (legacy agents can be upgraded)
    int32_t verification_mode; // its HTTPS verification mode: -1 unset, 0 "none", 1 "certificate", 2 "full"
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
    /* Archives both manager logs as of the day before (compress: gzipped), at most max_rotations archives a day,
       and drops archives older than keep_days days; 0. */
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
