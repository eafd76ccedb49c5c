// The "task-manager" reader of task_manager_config.cpp, for the module host.
#pragma once
// The "task-manager" section: the job registry's task limits and agent upgrades.
#include <cstdint>

typedef struct cJSON cJSON;

typedef struct task_manager_settings_t
{
    int32_t task_ttl;
    int32_t cleanup_interval;
    int32_t max_payload_bytes;
    int32_t max_tasks_per_poll;
    int upgrade_enabled;
    char* kpk_repository; // owned; replaced only by a non-empty text
} task_manager_settings_t;

// Updates what the section sets; 1 when a value was refused (logged), else 0.
int w_task_manager_read_json(const cJSON* section, task_manager_settings_t* settings);
