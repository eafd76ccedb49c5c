#include <stationd/startup.h>

#include <cJSON.h>

#include <config/mconf_config.h>
#include <stationd/controlModule.h>
#include <stationd/databaseModule.h>
#include <stationd/hostOptions.h>
#include <stationd/libraryModules.h>
#include <stationd/moduleTable.h>

namespace
{
void appendWhenRead(km_module_node_t* node)
{
    if (node != nullptr)
    {
        km_append_module(node);
    }
}
} // namespace

int km_initialize_default_modules(const char* config_path)
{
    km_read_module_options();
    if (w_mconf_load(config_path) != 0)
    {
        return -1;
    }
    appendWhenRead(km_feed_keeper_read());
    appendWhenRead(km_vault_server_read());
    appendWhenRead(km_database_read());
    km_append_module(km_control_read());
    return 0;
}
