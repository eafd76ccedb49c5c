// The daemon's settings record and its JSON commands getstats and getconfig.
#include <kelto_db/kdb_daemon.h>

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <config/mconf_config.h>
#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_state.h>
#include <shared/debug_op.h>
#include <shared/option_table.h>
#include <shared/validate_op.h>

#include "kdb_peer.h"

// Holds the daemon's settings in one global record and answers JSON requests about them.
// kdb_init_conf allocates the backup settings, kdb_read_internal_options fills the numeric fields
// from the option table, and kdb_free_conf releases the allocated part. The same table drives
// reading and dumping, so a new row shows up in both. The nine numbers below repeat the defaults
// in that table and are in force until the options are read, so change both together.
kdb_config_t kdb_config = {8, 10, 60, 64, 75, 5, 0, 90, 7200, nullptr, false};
int64_t kdb_rlimit_nofile = 65536;
int kdb_idle_timeout = KDB_IDLE_TIMEOUT_DEFAULT;
void kdb_init_conf(void)
{
    // A one-entry array of pointers. The pointer is overwritten without a look at its old value,
    // so a second call without kdb_free_conf in between would leak the first record.
    kdb_config.backup_settings = static_cast<kdb_backup_settings_t**>(calloc(1, sizeof(kdb_backup_settings_t*)));
    if (kdb_config.backup_settings)
    {
        kdb_config.backup_settings[0] = static_cast<kdb_backup_settings_t*>(calloc(1, sizeof(kdb_backup_settings_t)));
    }
    if (!kdb_config.backup_settings || !kdb_config.backup_settings[0])
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    *kdb_config.backup_settings[0] = kdb_backup_settings_t {true, 86400, 3};
}

void kdb_free_conf(void)
{
    if (kdb_config.backup_settings)
    {
        free(kdb_config.backup_settings[0]);
        free(kdb_config.backup_settings);
        // Cleared so that a second call does nothing and kdb_backup_enabled answers false
        // afterwards.
        kdb_config.backup_settings = nullptr;
    }
}

namespace
{
// The kelto_db section in reading order; the last column is the place in the configuration dump.
const w_option kOptions[] = {
    W_OPTION(kdb_config_t, worker_pool_size, 1, 32, 8, 4),
    W_OPTION(kdb_config_t, commit_time_min, 1, 3600, 10, 2),
    W_OPTION(kdb_config_t, commit_time_max, 1, 3600, 60, 1),
    W_OPTION(kdb_config_t, open_db_limit, 1, 4096, 64, 3),
    W_OPTION(kdb_config_t, fragmentation_threshold, 0, 100, 75, 5),
    W_OPTION(kdb_config_t, fragmentation_delta, 0, 100, 5, 6),
    W_OPTION(kdb_config_t, free_pages_percentage, 0, 99, 0, 7),
    W_OPTION(kdb_config_t, max_fragmentation, 0, 100, 90, 8),
    W_OPTION(kdb_config_t, check_fragmentation_interval, 1, 30758400, 7200, 9),
};
// Derived from the array, so adding a row needs no count to be changed. In a row the numbers are
// minimum, maximum, default and dump place: worker_pool_size runs from 1 to 32, defaults to 8 and
// is dumped fourth.
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
} // namespace

void kdb_read_internal_options(void)
{
    w_read_options("kelto_db", kOptions, kOptionCount, &kdb_config);
    // Not a field of the record: the process limit is applied once at start.
    kdb_rlimit_nofile = getDefine_Int_default("kelto_db", "rlimit_nofile", 1024, 1048576, 65536);
    // Kept outside kdb_config like the process limit above, so neither value appears in the
    // internal section of getconfig.
    kdb_idle_timeout = getDefine_Int_default("kelto_db", "idle_timeout", 1, 86400, KDB_IDLE_TIMEOUT_DEFAULT);
}

bool kdb_backup_enabled(void)
{
    // Tests both pointers first, so it can be called before kdb_init_conf and after kdb_free_conf,
    // and then answers false.
    return kdb_config.backup_settings && kdb_config.backup_settings[0] && kdb_config.backup_settings[0]->enabled;
}

// Takes over data, which is freed with the root, and returns text the caller must free. Null data
// becomes an empty object: {"error":1,"message":"Invalid JSON input","data":{}}.
char* kdb_json_answer(int error, const char* message, cJSON* data)
{
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "error", error);
    cJSON_AddStringToObject(root, "message", message);
    cJSON_AddItemToObject(root, "data", data ? data : cJSON_CreateObject());
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

static cJSON* internalConfig(void)
{
    cJSON* root = cJSON_CreateObject();
    w_dump_options(kOptions, kOptionCount, &kdb_config, nullptr, cJSON_AddObjectToObject(root, "kelto_db"));
    return root;
}

static cJSON* fileConfig(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* section = w_mconf_get_section("kdb");
    // A section that could not be obtained is shown as an empty object, so the "kdb" member is
    // present either way.
    cJSON_AddItemToObject(root, "kdb", section ? section : cJSON_CreateObject());
    return root;
}

void kdb_json_command(const char* input, char* output)
{
    cJSON* request = cJSON_Parse(input);
    char* text = nullptr;
    // Looked up before the request is checked; cJSON returns null for a null object, so invalid
    // JSON still reaches the first branch.
    const cJSON* command = cJSON_GetObjectItem(request, "command");
    if (!request)
    {
        text = kdb_json_answer(1, "Invalid JSON input", nullptr);
    }
    else if (!cJSON_IsString(command))
    {
        text = kdb_json_answer(2, "Empty command", nullptr);
    }
    else if (strcmp(command->valuestring, "getstats") == 0)
    {
        text = kdb_json_answer(0, "ok", kdb_create_state_json());
    }
    else if (strcmp(command->valuestring, "getconfig") == 0)
    {
        const cJSON* parameters = cJSON_GetObjectItem(request, "parameters");
        const cJSON* section = cJSON_GetObjectItem(parameters, "section");
        // Checked before the section, so missing parameters give error 4 and parameters without a
        // string section give error 5. The lookup above has already accepted a null parent.
        if (!cJSON_IsObject(parameters))
        {
            text = kdb_json_answer(4, "Empty parameters", nullptr);
        }
        else if (!cJSON_IsString(section))
        {
            text = kdb_json_answer(5, "Empty section", nullptr);
        }
        else if (strcmp(section->valuestring, "internal") == 0)
        {
            text = kdb_json_answer(0, "ok", internalConfig());
        }
        else if (strcmp(section->valuestring, "kdb") == 0)
        {
            text = kdb_json_answer(0, "ok", fileConfig());
        }
        else
        {
            text = kdb_json_answer(6, "Unrecognized or not configured section", nullptr);
        }
    }
    else
    {
        text = kdb_json_answer(3, "Unrecognized command", nullptr);
    }
    cJSON_Delete(request);
    // A reply that could not be printed becomes an empty string, so output is terminated in every
    // case.
    snprintf(output, KDB_ANSWER_SIZE, "%s", text ? text : "");
    free(text);
}
