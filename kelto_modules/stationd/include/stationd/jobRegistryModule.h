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

typedef struct km_job_registry_t
{
    int32_t task_ttl;
    int32_t cleanup_interval;
    int32_t max_payload_bytes;
    int32_t max_tasks_per_poll;
    int32_t max_attempts;
    int32_t max_defer;
    int32_t backoff_base;
    int32_t backoff_cap;
    int32_t defer_base;
    int32_t poll_interval;
    int32_t sweep_interval;
    int32_t claim_grace;
    int32_t kdb_timeout;
    int32_t vd_scan_timeout;
    int32_t delete_timeout;
    int32_t max_pending_deletes;
    int32_t max_pending_scans;
    int32_t retention_days;
    int32_t dead_letter_retention_days;
    int32_t history_per_schedule;
    int32_t max_rows;
    int32_t agents_disconnection_time;
    int32_t delete_old_agents;
    int32_t monitor_agents;
    int32_t disconnect_log_max;
    int32_t log_rotate;
    int32_t log_compress;
    int32_t log_keep_days;
    int32_t log_size_rotate;
    int32_t log_daily_rotations;
    int32_t log_day_wait;
    int32_t delete_old_batch;
    int32_t delete_old_budget;
    int32_t io_threads;
    int32_t executor_threads;
    uint8_t flags;
    char* kpk_repository;
    int32_t upgrade_workers;
    int32_t upgrade_queue_depth;
    int32_t upgrade_batch_deadline;
    int32_t upgrade_max_agents;
    int32_t upgrade_download_attempts;
    int32_t upgrade_download_timeout;
    int32_t upgrade_max_concurrent_downloads;
    int32_t upgrade_versions_ttl;
    int32_t remote_read;
    int32_t legacy_enabled;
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
