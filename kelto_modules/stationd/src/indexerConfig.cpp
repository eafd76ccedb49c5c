// The station daemon's stored indexer section and its copies.
#include <stationd/indexerConfig.h>

#include <cJSON.h>

namespace
{
cJSON* g_indexer = nullptr;
} // namespace

int km_set_indexer_config(const cJSON* section)
{
    cJSON_Delete(g_indexer);
    g_indexer = nullptr;
    const cJSON* hosts = cJSON_GetObjectItemCaseSensitive(section, "hosts");
    if (cJSON_IsArray(hosts) && cJSON_GetArraySize(hosts) > 0)
    {
        g_indexer = cJSON_Duplicate(section, 1);
    }
    return 0;
}

cJSON* km_indexer_config_copy(void)
{
    return g_indexer != nullptr ? cJSON_Duplicate(g_indexer, 1) : cJSON_CreateObject();
}
