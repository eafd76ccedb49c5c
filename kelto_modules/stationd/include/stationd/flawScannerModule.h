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
        // Options of "vulnerability-detection" (the scanner section) and "kelto_modules"; all but the last go to
        // the scanner's start. "a..b, d": the range (the host ends outside it) and the value when absent.
        int32_t translation_lru_size;               // scanner section: translation cache entries, 1..100000, 2048
        int32_t scan_workers;                       // scanner section: scan threads, 0..64, 0
        int32_t indexer_bulk_size_bytes;            // kelto_modules: bytes of one indexer bulk, 4096..104857600, 10 MiB
        int32_t indexer_flush_interval;             // kelto_modules: s between indexer flushes, 1..3600, 20
        int32_t indexer_max_retry_attempts;         // kelto_modules: indexer retries of one bulk, 0..1000, 5
        int32_t indexer_max_retry_duration_seconds; // kelto_modules: s of retries of one bulk, 0..3600, 15
        int32_t manager_task_create_timeout;        // kelto_modules: s a scan-task creation may wait, 1..60, 2
        cJSON* configuration; // owned: the section as this node applies it (a worker takes the master's decision)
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
