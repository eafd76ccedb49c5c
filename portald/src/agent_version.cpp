// The version check of the legacy upgrade delivery: the metadata cache first,
// the database daemon only for an agent the cache does not know.
#include <portald/agent_version.h>

#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <portald/agent_status/agent_meta.h>
#include <portald/kdb_link/kdb_link.h>
#include <shared/version_op.h>

namespace
{
char* knownVersion(const char* agent_id)
{
    agent_meta_t meta;
    if (agent_meta_snapshot_str(agent_id, &meta) == 0 && meta.version != nullptr && meta.version[0] != '\0')
    {
        char* version = strdup(meta.version);
        agent_meta_clear(&meta);
        return version;
    }
    agent_meta_clear(&meta);
    int sock = -1;
    cJSON* info = rem_kdb_open(&sock) ? kdb_get_agent_info(atoi(agent_id), &sock) : nullptr;
    kdbc_close(&sock);
    const cJSON* item = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "version");
    char* version = cJSON_IsString(item) && item->valuestring[0] != '\0' ? strdup(item->valuestring) : nullptr;
    cJSON_Delete(info);
    return version;
}
} // namespace

int agent_meta_check_version(const char* agent_id, const char* threshold, char** version)
{
    char* text = knownVersion(agent_id);
    if (text == nullptr)
    {
        return 0;
    }
    const char* v = strchr(text, 'v');
    const int result = v == nullptr ? 1 : compare_versions(v, threshold, true) < 0 ? 3 : 2;
    if (version != nullptr)
    {
        *version = text;
    }
    else
    {
        free(text);
    }
    return result;
}
