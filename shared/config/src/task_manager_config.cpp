// The "task-manager" section read into the job registry's task and upgrade settings.
#include <config/task_manager_config.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <config/mconf_config.h>
#include <shared/debug_op.h>

// Reads the task and upgrade options over the values already in the settings, so absent options
// and those of the wrong type keep them. An out-of-range number does not end the read: the
// remaining ones are still handled, good values are stored, and the result is 1 if any was
// refused.
int w_task_manager_read_json(const cJSON* section, task_manager_settings_t* settings)
{
    settings->upgrade_enabled =
        w_mconf_json_bool(cJSON_GetObjectItemCaseSensitive(section, "upgrade_enabled"), settings->upgrade_enabled);
    if (const char* repository = w_json_nonempty_string(section, "kpk_repository"))
    {
        char* copy = strdup(repository);
        if (copy == nullptr)
        {
            merror_exit(MEM_ERROR, errno, strerror(errno));
        }
        // The old text is freed here, so the field must hold null or a heap pointer on entry.
        free(settings->kpk_repository);
        settings->kpk_repository = copy;
    }
    const struct
    {
        const char* key;
        int32_t* field;
    } numbers[] = {
        {"task_ttl", &settings->task_ttl},
        {"cleanup_interval", &settings->cleanup_interval},
        {"max_payload_bytes", &settings->max_payload_bytes},
        {"max_tasks_per_poll", &settings->max_tasks_per_poll},
    };
    int problem = 0;
    for (const auto& number : numbers)
    {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(section, number.key);
        if (!cJSON_IsNumber(item))
        {
            continue;
        }
        int64_t value = 0;
        // 0 is accepted and a fraction is dropped, so 2.9 is stored as 2. 3000000000 is refused,
        // because the fields are 32-bit.
        if (!w_mconf_json_integer(item, 0, 2147483647, &value))
        {
            char* text = cJSON_PrintUnformatted(item);
            merror("Invalid value for element '%s': %s is out of range (0 to %d); the value is refused.", number.key,
                   text != nullptr ? text : "(null)", 2147483647);
            free(text);
            problem = 1;
            continue;
        }
        *number.field = static_cast<int32_t>(value);
    }
    return problem;
}
