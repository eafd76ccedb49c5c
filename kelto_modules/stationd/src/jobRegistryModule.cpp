// The job registry module's entry: options, sections and host operations in its record.
#include <stationd/jobRegistryModule.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <config/mconf_config.h>
#include <config/remote_config.h>
#include <config/task_manager_config.h>
#include <daemon_clients/agent_requests.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <job_registry/jobRegistry.h>
#include <kelto_paths/kelto_paths.h>
#include <shared/debug_op.h>
#include <shared/lib_op.h>
#include <shared/log_rotate.h>
#include <shared/option_table.h>
#include <stationd/moduleLibrary.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr const char* kSection = "kelto_modules";
constexpr const char* kKdbSocket = KELTO_KDB_SOCK;
constexpr int kKdbTimeout = 10;
constexpr int kAuthTimeout = 10;
constexpr const char* kManagerVersion = "v5.0.0";

km_library_t g_library {"job_registry"};
std::mutex g_kdbLock;
int g_kdb = -1; // under g_kdbLock

using Registry = km_job_registry_t;

// The options as they are read: "manager_task_" and the name down to the upgrade rows, which are
// named as they are. The last column is the place among the recurring tasks in the dump.
const w_option kOptions[] = {
    W_OPTION(Registry, max_attempts, 1, 1000, 0, 0),
    W_OPTION(Registry, max_defer, 1, 10000, 0, 0),
    W_OPTION(Registry, backoff_base, 1, 3600, 0, 0),
    W_OPTION(Registry, backoff_cap, 1, 86400, 0, 0),
    W_OPTION(Registry, defer_base, 1, 3600, 0, 0),
    W_OPTION(Registry, poll_interval, 1, 3600, 0, 0),
    W_OPTION(Registry, sweep_interval, 1, 3600, 0, 0),
    W_OPTION(Registry, claim_grace, 1, 3600, 0, 0),
    W_OPTION(Registry, kdb_timeout, 1, 600, 0, 0),
    W_OPTION(Registry, vd_scan_timeout, 1, 3600, 0, 0),
    W_OPTION(Registry, delete_timeout, 1, 7200, 0, 0),
    W_OPTION_FORM(Registry, max_pending_deletes, 0, 1000000, -1, 0, W_OPTION_ZERO_OFF),
    W_OPTION_FORM(Registry, max_pending_scans, 0, 1000000, -1, 0, W_OPTION_ZERO_OFF),
    W_OPTION(Registry, retention_days, 1, 3650, 0, 0),
    W_OPTION(Registry, dead_letter_retention_days, 1, 3650, 0, 0),
    W_OPTION(Registry, history_per_schedule, 1, 100000, 0, 0),
    W_OPTION(Registry, max_rows, 1, 100000000, 0, 0),
    W_OPTION(Registry, delete_old_agents, 0, 9600, 0, 1),
    W_OPTION(Registry, monitor_agents, 0, 1, 1, 2),
    W_OPTION_FORM(Registry, disconnect_log_max, 0, 1000000, -1, 0, W_OPTION_ZERO_OFF),
    W_OPTION(Registry, log_rotate, 0, 1, 1, 3),
    W_OPTION(Registry, log_compress, 0, 1, 1, 4),
    W_OPTION_FORM(Registry, log_keep_days, 0, 500, -1, 5, W_OPTION_ZERO_OFF),
    W_OPTION_FORM(Registry, log_size_rotate, 0, 4096, -1, 7, W_OPTION_ZERO_OFF),
    W_OPTION(Registry, log_daily_rotations, 1, 256, 0, 6),
    W_OPTION(Registry, log_day_wait, 1, 600, 0, 0),
    W_OPTION(Registry, delete_old_batch, 1, 100000, 0, 8),
    W_OPTION(Registry, delete_old_budget, 1, 3600, 0, 9),
    W_OPTION(Registry, io_threads, 1, 64, 0, 0),
    W_OPTION(Registry, executor_threads, 1, 64, 0, 0),
    W_OPTION(Registry, upgrade_workers, 1, 16, 0, 0),
    W_OPTION(Registry, upgrade_queue_depth, 1, 1000, 0, 0),
    W_OPTION(Registry, upgrade_batch_deadline, 10, 3600, 0, 0),
    W_OPTION(Registry, upgrade_max_agents, 1, 100000, 0, 0),
    W_OPTION(Registry, upgrade_download_attempts, 1, 10, 0, 0),
    W_OPTION(Registry, upgrade_download_timeout, 1000, 600000, 0, 0),
    W_OPTION(Registry, upgrade_max_concurrent_downloads, 1, 32, 0, 0),
    W_OPTION_FORM(Registry, upgrade_versions_ttl, 0, 86400, -1, 0, W_OPTION_ZERO_OFF),
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
constexpr size_t kUpgradeRow = 30;

km_job_registry_t* recordOf(const km_module_node_t* node)
{
    return node != nullptr ? static_cast<km_job_registry_t*>(node->data) : nullptr;
}

void readOptions(km_job_registry_t* r)
{
    w_read_prefixed_options(kSection, "manager_task_", kOptions, kUpgradeRow, r);
    w_read_options(kSection, kOptions + kUpgradeRow, kOptionCount - kUpgradeRow, r);
}

bool readGlobal(km_job_registry_t* r)
{
    r->agents_disconnection_time = 0;
    cJSON* global = w_mconf_get_section("global");
    int64_t seconds = 0;
    const bool ok = global != nullptr && w_remote_json_disconnection_time(global, &seconds) == 0;
    cJSON_Delete(global);
    if (!ok)
    {
        mwarn("Cannot read the global configuration; the agent disconnection sweep will use its default window.");
        return false;
    }
    r->agents_disconnection_time = static_cast<int32_t>(seconds > 0 ? seconds : 0);
    return true;
}

void freeRemote(remote_config_t* remote)
{
    for (char* text : {remote->local_ip, remote->bind_addr, remote->global_prefix, remote->certificate, remote->key,
                       remote->ca, remote->ca_certificate, remote->ciphers, remote->groups})
    {
        free(text);
    }
}

bool readRemote(km_job_registry_t* r)
{
    r->remote_read = 0;
    r->legacy_enabled = 0;
    r->verification_mode = -1;
    cJSON* section = w_mconf_get_section("remote");
    remote_config_t remote {};
    remote.verification_mode = -1;
    const bool ok = section != nullptr && Read_Remote_JSON(section, &remote) == 0;
    cJSON_Delete(section);
    if (ok)
    {
        r->remote_read = 1;
        r->legacy_enabled = remote.legacy_enabled;
        r->verification_mode = remote.verification_mode;
    }
    freeRemote(&remote);
    if (!ok)
    {
        mwarn("Cannot read the remote configuration; the agent upgrade delivery checks will be skipped.");
    }
    return ok;
}

// The deletion must outlast the scan it waits for; the module's defaults are 300 and 600 seconds.
bool timeoutPairValid(const km_job_registry_t* r)
{
    const int scan = r->vd_scan_timeout;
    const int deletion = r->delete_timeout;
    if (scan > 0)
    {
        const int effective = deletion >= 1 ? deletion : 600;
        if (scan >= effective)
        {
            merror("Invalid task-manager timeout pair: manager_task_delete_timeout (%ds) must exceed "
                   "manager_task_vd_scan_timeout (%ds).",
                   effective, scan);
            return false;
        }
        return true;
    }
    if (deletion > 0 && deletion <= 300)
    {
        merror("Invalid task-manager timeout pair: manager_task_delete_timeout (%ds) must exceed "
               "manager_task_vd_scan_timeout (%ds).",
               deletion, 300);
        return false;
    }
    return true;
}

// Called with g_kdbLock held; false when the database daemon is not reachable.
bool kdbConnect()
{
    if (g_kdb >= 0)
    {
        return true;
    }
    const int sock = TV_ConnectUnixDomain(kKdbSocket, SOCK_STREAM, 6144);
    if (sock < 0)
    {
        mtdebug1(KM_JOB_REGISTRY_TAG, "Cannot reach kelto-db at '%s': %s (%d). The sweep will run again later.",
                 kKdbSocket, strerror(errno), errno);
        return false;
    }
    TV_SetSendTimeout(sock, kKdbTimeout);
    TV_SetRecvTimeout(sock, kKdbTimeout, 0);
    g_kdb = sock;
    return true;
}

void kdbClose()
{
    if (g_kdb >= 0)
    {
        close(g_kdb);
        g_kdb = -1;
    }
}

char* idsToJson(const int* ids)
{
    cJSON* array = cJSON_CreateArray();
    for (const int* id = ids; *id != -1; ++id)
    {
        cJSON_AddItemToArray(array, cJSON_CreateNumber(*id));
    }
    char* text = cJSON_PrintUnformatted(array);
    cJSON_Delete(array);
    return text;
}

template<typename Query>
int idListOperation(char** out, Query query)
{
    if (out == nullptr)
    {
        return -1;
    }
    *out = nullptr;
    std::lock_guard guard(g_kdbLock);
    if (!kdbConnect())
    {
        return -1;
    }
    int* ids = query();
    if (ids == nullptr)
    {
        kdbClose();
        return -1;
    }
    *out = idsToJson(ids);
    free(ids);
    return *out != nullptr ? 0 : -1;
}

void* jobRegistryMain(void* data)
{
    const auto* r = static_cast<const km_job_registry_t*>(data);
    const char* reason = nullptr;
    if (!km_library_bind(&g_library, &reason))
    {
        km_critical(KM_JOB_REGISTRY_TAG, "Unable to load libjob_registry.so (%s); the installation is broken.",
                     reason != nullptr ? reason : "no further detail");
    }
    if (g_library.start.load() == nullptr || g_library.stop.load() == nullptr)
    {
        km_critical(KM_JOB_REGISTRY_TAG, "libjob_registry.so does not export job_registry_start/job_registry_stop; "
                                          "the installation is broken.");
    }
    auto* config = static_cast<job_registry_config_t*>(calloc(1, sizeof(job_registry_config_t)));
    if (config == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    snprintf(config->task_socket, sizeof config->task_socket, "%s", KELTO_TASK_HTTP_SOCK);
    snprintf(config->tasks_db, sizeof config->tasks_db, "%s/%s", "queue/tasks", "tasks.db");
    snprintf(config->holdings_sync_socket, sizeof config->holdings_sync_socket, "%s",
             KELTO_INVENTORY_SYNC_HTTP_SOCK);
    memcpy(&config->task_ttl, r, JOB_REGISTRY_SETTINGS_BYTES);
    config->upgrade_enabled = (r->flags & KM_JOB_REGISTRY_FLAG_UPGRADE) != 0 ? 1 : 0;
    if (r->kpk_repository != nullptr)
    {
        snprintf(config->kpk_repository, sizeof config->kpk_repository, "%s", r->kpk_repository);
    }
    snprintf(config->upgrade_dir, sizeof config->upgrade_dir, "%s/", KELTO_UPGRADE_DIR);
    snprintf(config->manager_version, sizeof config->manager_version, "%s", kManagerVersion);
    memcpy(&config->upgrade_workers, &r->upgrade_workers, 8 * sizeof(int32_t));
    config->remote_read = r->remote_read;
    config->legacy_enabled = r->legacy_enabled;
    config->verification_mode = r->verification_mode;

    const job_registry_host_ops_t ops = {
        km_job_registry_host_is_worker,        km_job_registry_host_disconnect_agents,
        km_job_registry_host_agents_by_status, km_job_registry_host_agent_info,
        km_job_registry_host_free_json,        km_job_registry_host_remove_agent,
        km_job_registry_host_rotate_log_daily, km_job_registry_host_rotate_log_size,
    };
    const int result = km_library_start<decltype(&job_registry_start)>(
        &g_library, [&](auto start) { return start(w_module_log_callback, config, &ops); });
    free(config);
    if (result != 0)
    {
        km_critical(KM_JOB_REGISTRY_TAG, "Cannot start the task manager module.");
    }
    return nullptr;
}

void jobRegistryDestroy(void* data)
{
    if (void* handle = g_library.handle.exchange(nullptr))
    {
        w_lib_close(handle);
    }
    auto* r = static_cast<km_job_registry_t*>(data);
    if (r != nullptr)
    {
        free(r->kpk_repository);
        free(r);
    }
}

cJSON* jobRegistryDump(const void* data)
{
    const auto* r = static_cast<const km_job_registry_t*>(data);
    cJSON* root = cJSON_CreateObject();
    cJSON* section = cJSON_AddObjectToObject(root, "task-manager");
    if (r == nullptr)
    {
        return root;
    }
    cJSON_AddNumberToObject(section, "task_ttl", r->task_ttl);
    cJSON_AddNumberToObject(section, "cleanup_interval", r->cleanup_interval);
    cJSON_AddNumberToObject(section, "max_payload_bytes", r->max_payload_bytes);
    cJSON_AddNumberToObject(section, "max_tasks_per_poll", r->max_tasks_per_poll);
    cJSON* upgrade = cJSON_AddObjectToObject(section, "agent_upgrade");
    cJSON_AddStringToObject(upgrade, "enabled", (r->flags & KM_JOB_REGISTRY_FLAG_UPGRADE) != 0 ? "yes" : "no");
    if (r->kpk_repository != nullptr)
    {
        cJSON_AddStringToObject(upgrade, "kpk_repository", r->kpk_repository);
    }
    cJSON* recurring = cJSON_AddObjectToObject(section, "recurring_tasks");
    cJSON_AddNumberToObject(recurring, "agents_disconnection_time", r->agents_disconnection_time);
    w_dump_options(kOptions, kOptionCount, r, nullptr, recurring);
    return root;
}

int jobRegistryStop(void*)
{
    km_library_stop(&g_library);
    {
        std::lock_guard guard(g_kdbLock);
        kdbClose();
    }
    mtinfo(KM_JOB_REGISTRY_TAG, "Module finished.");
    return 0;
}
} // namespace

const km_module_ops_t km_job_registry_ops = {
    "task-manager", jobRegistryMain, jobRegistryDestroy, jobRegistryDump, nullptr, jobRegistryStop, nullptr,
};

int km_job_registry_read(km_module_node_t* node)
{
    if (node->data != nullptr)
    {
        return 0;
    }
    auto* r = static_cast<km_job_registry_t*>(calloc(1, sizeof(km_job_registry_t)));
    if (r == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    r->flags = KM_JOB_REGISTRY_FLAG_UPGRADE;
    node->data = r;
    node->context = &km_job_registry_ops;
    free(node->tag);
    node->tag = strdup("task-manager");
    if (node->tag == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    readOptions(r);
    return 0;
}

int km_job_registry_read_json(const cJSON* section, km_module_node_t* node)
{
    km_job_registry_t* r = recordOf(node);
    if (r == nullptr)
    {
        return 0;
    }
    bool problem = !readGlobal(r);
    problem = !readRemote(r) || problem;
    problem = !timeoutPairValid(r) || problem;
    if (section == nullptr)
    {
        return problem ? 1 : 0;
    }
    task_manager_settings_t settings {r->task_ttl, r->cleanup_interval, r->max_payload_bytes, r->max_tasks_per_poll,
                                      (r->flags & KM_JOB_REGISTRY_FLAG_UPGRADE) != 0 ? 1 : 0, r->kpk_repository};
    problem = w_task_manager_read_json(section, &settings) != 0 || problem;
    r->task_ttl = settings.task_ttl;
    r->cleanup_interval = settings.cleanup_interval;
    r->max_payload_bytes = settings.max_payload_bytes;
    r->max_tasks_per_poll = settings.max_tasks_per_poll;
    r->flags = static_cast<uint8_t>(settings.upgrade_enabled ? (r->flags | KM_JOB_REGISTRY_FLAG_UPGRADE)
                                                             : (r->flags & ~KM_JOB_REGISTRY_FLAG_UPGRADE));
    r->kpk_repository = settings.kpk_repository;
    return problem ? 1 : 0;
}

int km_job_registry_host_is_worker(void)
{
    return cluster_is_worker_node();
}

int km_job_registry_host_disconnect_agents(int64_t threshold, const char* sync_status, char** out)
{
    return idListOperation(out, [&] { return kdb_disconnect_agents(threshold, sync_status, &g_kdb); });
}

int km_job_registry_host_agents_by_status(int last_id, const char* status, char** out)
{
    return idListOperation(out, [&] { return kdb_get_agents_by_connection_status(last_id, status, &g_kdb); });
}

int km_job_registry_host_agent_info(int agent_id, char** out)
{
    if (out == nullptr)
    {
        return -1;
    }
    *out = nullptr;
    std::lock_guard guard(g_kdbLock);
    if (!kdbConnect())
    {
        return -1;
    }
    cJSON* answer = kdb_get_agent_info(agent_id, &g_kdb);
    if (answer == nullptr)
    {
        kdbClose();
        return -1;
    }
    *out = cJSON_PrintUnformatted(answer);
    cJSON_Delete(answer);
    return *out != nullptr ? 0 : -1;
}

void km_job_registry_host_free_json(char* text)
{
    free(text);
}

int km_job_registry_host_remove_agent(int agent_id, int timeout_seconds, int* status)
{
    if (status != nullptr)
    {
        *status = 0;
    }
    char id[16];
    snprintf(id, sizeof id, "%03d", agent_id);
    const int sock = auth_connect_timeout(timeout_seconds > 0 ? timeout_seconds : kAuthTimeout);
    if (sock < 0)
    {
        return -1;
    }
    const int result = auth_remove_agent_code(sock, id, status);
    close(sock);
    return result;
}

int km_job_registry_host_rotate_log_daily(int compress, int keep_days, int max_rotations)
{
    w_rotate_log(compress, keep_days, 1, 0, max_rotations);
    return 0;
}

int km_job_registry_host_rotate_log_size(int compress, int keep_days, int max_rotations, int64_t size_bytes)
{
    if (size_bytes <= 0)
    {
        return 0;
    }
    int rotated = 0;
    struct stat st {};
    if (stat(LOGFILE, &st) == 0 && st.st_size >= size_bytes)
    {
        w_rotate_log(compress, keep_days, 0, 0, max_rotations);
        rotated = 1;
    }
    if (stat(LOGJSONFILE, &st) == 0 && st.st_size >= size_bytes)
    {
        w_rotate_log(compress, keep_days, 0, 1, max_rotations);
        rotated = 1;
    }
    return rotated;
}
