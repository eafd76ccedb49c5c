// The "task-manager" reader of task_manager_config.cpp, for the module host.
#pragma once
// The "task-manager" section: the job registry's task limits and agent upgrades.
#include <cstdint>

typedef struct cJSON cJSON;

// What the caller holds before the read stays unless the section sets it; the host hands the values on to the
// job registry, where 0 stands for its own default. Numbers are 0..2147483647; one outside is refused.
typedef struct task_manager_settings_t
{
    int32_t task_ttl; // s a pending agent task waits to be fetched before it expires
    int32_t cleanup_interval; // s between the registry's retention passes
    int32_t max_payload_bytes; // bytes of one task's payload
    int32_t max_tasks_per_poll; // agent tasks handed out per poll
    int upgrade_enabled; // 1: agent upgrades are on, 0: off
    char* kpk_repository; // owned; the agent package repository, replaced only by a non-empty text
} task_manager_settings_t;

// Updates what the section sets; 1 when a value was refused (logged), else 0.
int w_task_manager_read_json(const cJSON* section, task_manager_settings_t* settings);
