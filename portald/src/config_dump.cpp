// The getconfig answers of the local command socket, from the configuration
// sections and the internal option table.
#include <portald/config_dump.h>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>

namespace
{
cJSON* wrapSection(const char* name)
{
    cJSON* section = w_mconf_get_section(name);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, name, section != nullptr ? section : cJSON_CreateObject());
    return root;
}
} // namespace

cJSON* portald_getconfig_remote(void)
{
    return wrapSection("remote");
}

cJSON* portald_getconfig_global(void)
{
    return wrapSection("global");
}

cJSON* portald_getconfig_internal(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* portald = cJSON_AddObjectToObject(cJSON_AddObjectToObject(root, "internal"), "portald");
    w_dump_options(portald_option_table, portald_option_count, &portald_options, nullptr, portald);
    // The running level, which -d may have raised above the option.
    cJSON_ReplaceItemInObject(portald, "debug", cJSON_CreateNumber(log_get_debug_level()));
    return root;
}
