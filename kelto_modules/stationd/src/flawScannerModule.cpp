// The vulnerability scanner module: options, its configuration and the task callback.
#include <stationd/flawScannerModule.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include <config/mconf_config.h>
#include <config/vulnerability_detection_config.h>
#include <daemon_clients/manager_task.h>
#include <flaw_scanner/flawScanner.h>
#include <shared/debug_op.h>
#include <shared/option_table.h>
#include <stationd/hostOptions.h>
#include <stationd/indexerConfig.h>
#include <stationd/moduleLibrary.h>

namespace
{
km_library_t g_library {"flaw_scanner"};
// Written before the start call, read by the scanner's threads.
std::atomic<int> g_taskTimeout {2};

template<typename T>
T* checked(T* pointer)
{
    if (pointer == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

using Scanner = km_flaw_scanner_t;

// The scanner's own options first, then those of the module section; the last two
// columns give the place and the name in the configuration handed to the start.
const w_option kOptions[] = {
    W_OPTION_SHOWN(Scanner, translation_lru_size, 1, 100000, 2048, 1, "translationLRUSize"),
    W_OPTION_SHOWN(Scanner, scan_workers, 0, 64, 0, 2, "scanWorkers"),
    W_OPTION_SHOWN(Scanner, indexer_bulk_size_bytes, 4096, 104857600, 10485760, 3, "indexerBulkSize"),
    W_OPTION_SHOWN(Scanner, indexer_flush_interval, 1, 3600, 20, 4, "indexerFlushInterval"),
    W_OPTION_SHOWN(Scanner, indexer_max_retry_attempts, 0, 1000, 5, 5, "indexerMaxRetryAttempts"),
    W_OPTION_SHOWN(Scanner, indexer_max_retry_duration_seconds, 0, 3600, 15, 6, "indexerMaxRetryDuration"),
    W_OPTION(Scanner, manager_task_create_timeout, 1, 60, 2, 0),
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
constexpr size_t kModuleRow = 2;

void readOptions(km_flaw_scanner_t* r)
{
    w_read_options("vulnerability-detection", kOptions, kModuleRow, r);
    w_read_options("kelto_modules", kOptions + kModuleRow, kOptionCount - kModuleRow, r);
}

// The record's configuration with its defaults completed.
cJSON* completedCopy(const km_flaw_scanner_t* record)
{
    cJSON* copy = record->configuration != nullptr ? checked(cJSON_Duplicate(record->configuration, 1))
                                                   : checked(cJSON_CreateObject());
    w_vd_fill_defaults(copy);
    return copy;
}

void* scannerMain(void* data)
{
    const auto* record = static_cast<const km_flaw_scanner_t*>(data);
    mtinfo(VD_LOG_TAG, "Started (pid: %d).", getpid());
    if (!km_library_bind(&g_library, nullptr))
    {
        mtwarn(VD_LOG_TAG, "Unable to load flaw_scanner module.");
        return nullptr;
    }
    if (g_library.start.load() == nullptr)
    {
        mtwarn(VD_LOG_TAG, "Unable to start flaw_scanner module.");
        return nullptr;
    }
    cJSON* configuration = km_flaw_scanner_configuration(record);
    char* printed = cJSON_PrintUnformatted(configuration);
    mtdebug1(VD_LOG_TAG, "%s", printed != nullptr ? printed : "{}");
    free(printed);
    g_taskTimeout = record->manager_task_create_timeout;
    km_library_start<decltype(&flaw_scanner_start)>(&g_library, [&](auto start) {
        start(w_module_log_callback, km_flaw_scanner_create_task, configuration);
        return 0;
    });
    cJSON_Delete(configuration);
    return nullptr;
}

void scannerDestroy(void* data)
{
    auto* record = static_cast<km_flaw_scanner_t*>(data);
    if (record != nullptr)
    {
        cJSON_Delete(record->configuration);
        free(record);
    }
}

cJSON* scannerDump(const void* data)
{
    cJSON* root = checked(cJSON_CreateObject());
    cJSON* copy = completedCopy(static_cast<const km_flaw_scanner_t*>(data));
    cJSON_DeleteItemFromObjectCaseSensitive(copy, "clusterName");
    cJSON_AddItemToObject(root, "vulnerability-detection", copy);
    return root;
}

int scannerStop(void*)
{
    mtinfo(VD_LOG_TAG, "Module finished.");
    if (!km_library_stop(&g_library))
    {
        mtwarn(VD_LOG_TAG, "Unable to stop flaw_scanner module.");
    }
    return 0;
}

char* orUndefined(char* text)
{
    return text != nullptr ? text : checked(strdup("undefined"));
}
} // namespace

const km_module_ops_t km_flaw_scanner_ops = {
    "flaw_scanner", scannerMain, scannerDestroy, scannerDump, nullptr, scannerStop, nullptr,
};

int km_vulnerability_detection_module(const cJSON* section)
{
    if (section == nullptr)
    {
        return 0;
    }
    km_module_node_t* node = km_find_module("flaw_scanner");
    km_flaw_scanner_t* record = nullptr;
    if (node != nullptr && node->data != nullptr)
    {
        record = static_cast<km_flaw_scanner_t*>(node->data);
        cJSON_Delete(record->configuration);
        record->configuration = nullptr;
    }
    else
    {
        record = checked(static_cast<km_flaw_scanner_t*>(calloc(1, sizeof(km_flaw_scanner_t))));
        if (node != nullptr)
        {
            node->data = record;
        }
        else
        {
            km_append_module(km_new_module(&km_flaw_scanner_ops, "flaw_scanner", record));
        }
    }
    // Only a worker follows the master; the file is read nowhere else.
    const int decision =
        cluster_is_worker_node() == 1 ? w_vd_read_master_decision(VD_MASTER_ENABLED_FILE) : VD_MASTER_UNKNOWN;
    record->configuration = w_vd_configuration(section, decision);
    readOptions(record);
    return 0;
}

cJSON* km_flaw_scanner_configuration(const km_flaw_scanner_t* record)
{
    cJSON* configuration = checked(cJSON_CreateObject());
    cJSON_AddItemToObject(configuration, "vulnerability-detection", completedCopy(record));
    const km_host_options_t* host = km_host_options();
    cJSON_AddNumberToObject(configuration, "kmMaxEps", host->max_eps);
    w_dump_options(kOptions, kOptionCount, record, nullptr, configuration);
    cJSON_AddItemToObject(configuration, "indexer", checked(km_indexer_config_copy()));
    char* cluster = orUndefined(cluster_get_name());
    char* nodeName = orUndefined(cluster_get_node_name());
    cJSON_AddStringToObject(configuration, "clusterName", cluster);
    cJSON_AddStringToObject(configuration, "clusterNodeName", nodeName);
    free(cluster);
    free(nodeName);
    cJSON_AddBoolToObject(configuration, "clusterIsWorker", cluster_is_worker_node() == 1);
    return configuration;
}

int km_flaw_scanner_create_task(const char* task_type, const char* agent_id, const char* payload)
{
    if (task_type == nullptr || payload == nullptr)
    {
        return 3;
    }
    char* id = manager_task_random_id("scan");
    if (id == nullptr)
    {
        return 3;
    }
    manager_task_params_t params {};
    params.task_id = id;
    params.task_type = task_type;
    params.agent_id = agent_id;
    params.payload = payload;
    params.create_time = static_cast<int64_t>(time(nullptr));
    const int result = manager_task_create(&params, g_taskTimeout, nullptr);
    free(id);
    switch (result)
    {
        case MANAGER_TASK_CREATED: return 0;
        case MANAGER_TASK_COALESCED: return 1;
        case MANAGER_TASK_QUEUE_FULL: return 2;
        case MANAGER_TASK_COLLIDED:
            // The type comes from the outside library: bounded in the log.
            mterror(VD_LOG_TAG, "A '%.64s' task id collided, which should be impossible for a randomly derived id.",
                    task_type);
            return 3;
        default: return 3;
    }
}
