// The station daemon's entry of the job registry module and its start record.
#pragma once
// The "task-manager" module entry: the job registry's settings from the internal
// options and the configuration, its start record and the host operations it calls.
#include <cstddef>
#include <cstdint>

#include <stationd/moduleTable.h>

#define KM_JOB_REGISTRY_TAG KM_LOG_TAG ":task-manager"
#define KM_JOB_REGISTRY_FLAG_UPGRADE 0x01

typedef struct cJSON cJSON;

// The host's record of the job registry's settings, zero-filled at creation and owned by
// the module node. Bytes 0 to 139 (task_ttl to executor_threads) are copied as they are
// into the module's start record, so their order and widths are fixed. Options come from
// the internal options' "kelto_modules" section ("manager_task_<member>" down to
// executor_threads, the upgrade rows by their own names); a value outside its range stops
// the daemon at read. Throughout, 0 means the module's own default (given below as
// "0: ..."); in a "zero form" member, -1 means the operator asked for 0.
typedef struct km_job_registry_t
{
    // Seconds a pending agent task waits to be fetched before it expires; task-manager
    // section "task_ttl". 0: 3600.
    int32_t task_ttl;
    // Seconds between retention passes over the task store; section "cleanup_interval". 0: 300.
    int32_t cleanup_interval;
    // Bytes a task's payload may hold; section "max_payload_bytes". 0: 1048576.
    int32_t max_payload_bytes;
    // Agent tasks handed out per poll; section "max_tasks_per_poll". 0: 100.
    int32_t max_tasks_per_poll;
    // Attempts of a manager task before it fails, 1..1000. 0: 8.
    int32_t max_attempts;
    // Times a manager task may be put off before it fails, 1..10000. 0: 48.
    int32_t max_defer;
    // Seconds of the first retry's back-off, doubled per retry, 1..3600; at most backoff_cap. 0: 30.
    int32_t backoff_base;
    // Seconds no back-off exceeds, 1..86400. 0: 900.
    int32_t backoff_cap;
    // Seconds of the first deferral's wait, 1..3600; at most backoff_cap. 0: 5.
    int32_t defer_base;
    // Seconds between the scheduler's looks for due tasks, 1..3600. 0: 60.
    int32_t poll_interval;
    // Seconds between sweeps for stale claims and overrunning work, 1..3600. 0: 60.
    int32_t sweep_interval;
    // Seconds a claim of this process is left alone by the sweep, 1..3600. 0: 30.
    int32_t claim_grace;
    // Seconds the local tasks wait on the database daemon, 1..600. 0: 10.
    int32_t kdb_timeout;
    // Seconds a vulnerability scan request may take, 1..3600; below delete_timeout. 0: 300.
    int32_t vd_scan_timeout;
    // Seconds an agent's deletion from the indexer may take, 1..7200; above vd_scan_timeout
    // (the pair is refused otherwise). 0: 600.
    int32_t delete_timeout;
    // Agent deletions queued at most, 0..1000000, zero form. 0: 20000; -1: no cap.
    int32_t max_pending_deletes;
    // Vulnerability scans queued at most, 0..1000000, zero form. 0: 64; -1: no cap.
    int32_t max_pending_scans;
    // Days ended manager tasks (completed, failed, superseded) are kept, 1..3650. 0: 7.
    int32_t retention_days;
    // Days manager tasks given up for good (dead letter) are kept, 1..3650. 0: 30.
    int32_t dead_letter_retention_days;
    // Runs kept per recurring schedule, 1..100000. 0: 20.
    int32_t history_per_schedule;
    // Rows the task store holds at most, 1..100000000. 0: 100000.
    int32_t max_rows;
    // Seconds of silence after which an agent is marked disconnected, swept every quarter
    // of it (at least every 300 s); global section, 0 when it could not be read. 0: 900.
    int32_t agents_disconnection_time;
    // Minutes an agent may stay disconnected before it is removed, 0..9600, looked for
    // every quarter of it (at least hourly); 0: removal off.
    int32_t delete_old_agents;
    // 1: the disconnection sweep runs (master node only); 0: it does not. Absent: 1.
    int32_t monitor_agents;
    // Agents named in the log per sweep, 0..1000000, zero form. 0: 200; -1: none.
    int32_t disconnect_log_max;
    // 1: the manager's log is rotated daily and by size; 0: not at all. Absent: 1.
    int32_t log_rotate;
    // 1: rotated logs are compressed; 0: left plain. Absent: 1.
    int32_t log_compress;
    // Days rotated logs are kept, 0..500, zero form. 0: 31; -1: none kept.
    int32_t log_keep_days;
    // MiB at which a log is rotated before the day ends, 0..4096, zero form. 0: 512;
    // -1: no rotation by size.
    int32_t log_size_rotate;
    // Rotations kept per day, 1..256. 0: 12.
    int32_t log_daily_rotations;
    // Seconds after local midnight the daily rotation runs, 1..600. 0: 10.
    int32_t log_day_wait;
    // Agents removed per batch of the old-agent removal, 1..100000. 0: 200.
    int32_t delete_old_batch;
    // Seconds one old-agent removal may run, 1..3600; its watchdog allows 60 more. 0: 30.
    int32_t delete_old_budget;
    // I/O threads of the task API server, 1..64. 0: 2.
    int32_t io_threads;
    // Threads that run manager tasks, 1..64. 0: the hardware threads, clamped to 2..8 (4 when unknown).
    int32_t executor_threads;
    // KM_JOB_REGISTRY_FLAG_UPGRADE: agent upgrades on; set at creation, then section
    // "upgrade_enabled".
    uint8_t flags;
    // The package repository's URL, owned (freed at destroy); section "kpk_repository",
    // NULL when unset; cut to 4095 bytes in the start record.
    char* kpk_repository;
    // Threads of the upgrade service, 1..16. 0: half the hardware threads, clamped to 1..4.
    int32_t upgrade_workers;
    // Upgrade requests queued at most, 1..1000. 0: 8.
    int32_t upgrade_queue_depth;
    // Seconds an upgrade batch may take, 10..3600. 0: 180.
    int32_t upgrade_batch_deadline;
    // Agents one upgrade request may name, 1..100000. 0: 500.
    int32_t upgrade_max_agents;
    // Tries of one package download, 1..10. 0: 3.
    int32_t upgrade_download_attempts;
    // Milliseconds one package download may take, 1000..600000. 0: 45000.
    int32_t upgrade_download_timeout;
    // Package downloads at once, 1..32. 0: 2.
    int32_t upgrade_max_concurrent_downloads;
    // Seconds the repository's version list is cached, 0..86400, zero form. 0: 300; -1: not cached.
    int32_t upgrade_versions_ttl;
    // 1 when the agent-communication daemon's remote section was read; else the three
    // members below are unknown and the upgrade delivery checks are skipped.
    int32_t remote_read;
    // 1 when the remote section enables the legacy listener, else 0.
    int32_t legacy_enabled;
    // The remote section's HTTPS "verification_mode": -1 unset, 0 "none", 1 "certificate", 2 "full".
    int32_t verification_mode;
} km_job_registry_t;

static_assert(sizeof(km_job_registry_t) == 200);
static_assert(offsetof(km_job_registry_t, executor_threads) == 136);
static_assert(offsetof(km_job_registry_t, flags) == 140);
static_assert(offsetof(km_job_registry_t, kpk_repository) == 144);
static_assert(offsetof(km_job_registry_t, upgrade_workers) == 152);
static_assert(offsetof(km_job_registry_t, remote_read) == 184);
static_assert(offsetof(km_job_registry_t, verification_mode) == 192);

extern const km_module_ops_t km_job_registry_ops;

// Fills an empty node from the internal options; always 0.
int km_job_registry_read(km_module_node_t* node);
// The global, remote and task-manager sections; 1 when a problem was logged, else 0.
int km_job_registry_read_json(const cJSON* section, km_module_node_t* node);

// Host operations handed to the module.
int km_job_registry_host_is_worker(void);
int km_job_registry_host_disconnect_agents(int64_t threshold, const char* sync_status, char** out);
int km_job_registry_host_agents_by_status(int last_id, const char* status, char** out);
int km_job_registry_host_agent_info(int agent_id, char** out);
void km_job_registry_host_free_json(char* text);
int km_job_registry_host_remove_agent(int agent_id, int timeout_seconds, int* status);
int km_job_registry_host_rotate_log_daily(int compress, int keep_days, int max_rotations);
int km_job_registry_host_rotate_log_size(int compress, int keep_days, int max_rotations, int64_t size_bytes);
