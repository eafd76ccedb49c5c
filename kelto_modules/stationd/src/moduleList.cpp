// The module list as start-up reads it: internal options, then the configuration file.
#include <stationd/moduleList.h>

#include <cJSON.h>

#include <config/mconf_config.h>
#include <shared/debug_op.h>
#include <stationd/controlModule.h>
#include <stationd/databaseModule.h>
#include <stationd/flawScannerModule.h>
#include <stationd/holdingsSyncModule.h>
#include <stationd/hostOptions.h>
#include <stationd/indexerConfig.h>
#include <stationd/jobRegistryModule.h>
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
    // The task manager's node comes first and is read before the configuration file.
    km_module_node_t* task_manager = km_new_module(nullptr, nullptr, nullptr);
    km_append_module(task_manager);
    km_job_registry_read(task_manager);
    if (w_mconf_load(config_path) != 0)
    {
        return -1;
    }
    // The cluster helpers (node type, names) read the loaded document through this.
    w_set_section_provider(w_mconf_get_section);
    cJSON* detection = w_mconf_get_section("vulnerability-detection");
    km_vulnerability_detection_module(detection);
    cJSON_Delete(detection);
    cJSON* indexer = w_mconf_get_section("indexer");
    km_set_indexer_config(indexer);
    cJSON_Delete(indexer);
    cJSON* section = w_mconf_get_section("task-manager");
    const int problem = km_job_registry_read_json(section, km_find_module("task-manager"));
    cJSON_Delete(section);
    if (problem < 0)
    {
        return -1;
    }
    appendWhenRead(km_feed_keeper_read());
    appendWhenRead(km_vault_server_read());
    appendWhenRead(km_holdings_sync_read());
    appendWhenRead(km_database_read());
    km_append_module(km_control_read());
    return problem > 0 ? 1 : 0;
}
