// Reader of the "kdb" section's backup settings.
#include <config/keltodb_config.h>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <shared/debug_op.h>

// Copies the backup settings under backup.global of the parsed section over the values already in
// the caller's struct, so an absent option keeps what was there. Options are stored one by one as
// they pass, so the caller should discard the struct after a -1: a refusal at max_files comes
// after enabled and interval were set.
int Read_KeltoDB_JSON(const cJSON* kdb, kdb_backup_settings_t* global)
{
    if (!global)
    {
        merror("Kelto-DB backup settings are not initialized.");
        return -1;
    }
    const cJSON* backup = cJSON_GetObjectItem(kdb, "backup");
    const cJSON* settings = cJSON_IsObject(backup) ? cJSON_GetObjectItem(backup, "global") : nullptr;
    // A null section, a missing backup and a missing global all end here as success, because
    // cJSON_IsObject is false for null.
    if (!cJSON_IsObject(settings))
    {
        return 0;
    }
    if (const cJSON* enabled = cJSON_GetObjectItem(settings, "enabled"))
    {
        global->enabled = w_mconf_json_bool(enabled, global->enabled) != 0;
    }
    if (const cJSON* interval = cJSON_GetObjectItem(settings, "interval"))
    {
        const int64_t seconds = w_mconf_json_time(interval);
        if (seconds < 1)
        {
            w_mconf_json_invalid("interval", interval);
            return -1;
        }
        global->interval = seconds;
    }
    if (const cJSON* max_files = cJSON_GetObjectItem(settings, "max_files"))
    {
        int64_t value = 0;
        // The integer reader drops the fraction before its range test, so 3.9 is stored as 3 and
        // 0.5 is refused. Its upper limit keeps the cast to int exact.
        if (!cJSON_IsNumber(max_files) || max_files->valuedouble <= 0
            || !w_mconf_json_integer(max_files, 1, 2147483647, &value))
        {
            w_mconf_json_invalid("max_files", max_files);
            return -1;
        }
        global->max_files = static_cast<int>(value);
    }
    return 0;
}
