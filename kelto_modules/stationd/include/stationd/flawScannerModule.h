// The station daemon's entry of the vulnerability scanner module and its settings record.
#pragma once
// The "flaw_scanner" module entry: the outside vulnerability scanner, its settings,
// its JSON configuration and the callback through which it queues scan tasks.
#include <cstddef>
#include <cstdint>

#include <stationd/moduleTable.h>

typedef struct cJSON cJSON;

extern "C"
{
    typedef struct km_flaw_scanner_t
    {
        int32_t translation_lru_size;
        int32_t scan_workers;
        int32_t indexer_bulk_size_bytes;
        int32_t indexer_flush_interval;
        int32_t indexer_max_retry_attempts;
        int32_t indexer_max_retry_duration_seconds;
        int32_t manager_task_create_timeout; // seconds
        cJSON* configuration;                // owned: the section as this node applies it
    } km_flaw_scanner_t;

    // Queues a scan task in the job registry: 0 created, 1 coalesced, 2 queue full, 3 any error.
    int km_flaw_scanner_create_task(const char* task_type, const char* agent_id, const char* payload);
}

static_assert(sizeof(km_flaw_scanner_t) == 40);
static_assert(offsetof(km_flaw_scanner_t, scan_workers) == 4);
static_assert(offsetof(km_flaw_scanner_t, manager_task_create_timeout) == 24);
static_assert(offsetof(km_flaw_scanner_t, configuration) == 32);

extern const km_module_ops_t km_flaw_scanner_ops;

// Adds or refreshes the "flaw_scanner" node from the section (nothing without one);
// the process ends on an option outside its range. Returns 0.
int km_vulnerability_detection_module(const cJSON* section);
// The JSON object handed to the scanner's start (the caller deletes it).
cJSON* km_flaw_scanner_configuration(const km_flaw_scanner_t* record);
