// The inventory sync module's entry: options read and checked into its start record.
#include <stationd/holdingsSyncModule.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include <config/mconf_config.h>
#include <config/vulnerability_detection_config.h>
#include <holdings_sync/holdingsSync.h>
#include <shared/debug_op.h>
#include <shared/option_table.h>
#include <stationd/indexerConfig.h>
#include <stationd/moduleLibrary.h>

namespace
{
constexpr const char* kSection = "kelto_modules";
km_library_t g_library {"holdings_sync"};

// The node's data: never NULL once read.
struct Holder
{
    holdings_sync_config_t* record;
};

using Config = holdings_sync_config_t;

// Every option, as the read goes: the checks between the three parts see what is
// read so far. Each is "holdings_sync_" and its name; the last column is the place in the dump.
const w_option kOptions[] = {
    W_OPTION(Config, io_threads, 0, 128, 0, 1),
    W_OPTION(Config, concurrent_accepts, 0, 64, 0, 2),
    W_OPTION(Config, buffer_size, 0, 1048576, 0, 3),
    W_OPTION(Config, max_body_size, 0, 536870912, 0, 4),
    W_OPTION(Config, max_url_size, 0, 65536, 0, 5),
    W_OPTION(Config, max_header_name_size, 0, 65536, 0, 6),
    W_OPTION(Config, max_header_value_size, 0, 1048576, 0, 7),
    W_OPTION(Config, header_timeout, 0, 3600, 0, 8),
    W_OPTION(Config, body_timeout, 0, 3600, 0, 9),
    W_OPTION(Config, response_timeout, 0, 3600, 0, 10),
    W_OPTION(Config, write_timeout, 0, 3600, 0, 11),
    W_OPTION(Config, drain_timeout, 0, 10, 0, 12),
    W_OPTION(Config, session_query_batch_size, 0, 10000, 0, 0),
    // Then the connection budget.
    W_OPTION(Config, max_parallel_connections, 0, 65536, 0, 13),
    W_OPTION(Config, reserved_control_connections, 0, 256, 0, 0),
    W_OPTION(Config, control_max_body_bytes, 0, 1048576, 0, 0),
    W_OPTION(Config, control_max_sessions, 0, 1024, 0, 0),
    W_OPTION_FORM(Config, max_inflight_bytes, 0, 2147483647, -1, 14, W_OPTION_ZERO_OFF),
    // Then the sync pipeline and the indexer.
    W_OPTION(Config, sync_workers, 0, 64, 0, 15),
    W_OPTION(Config, sync_queue_bytes, 1048576, 1073741824, 67108864, 16),
    W_OPTION(Config, vd_feed_retry_after_seconds, 10, 1800, 10, 17),
    W_OPTION(Config, vd_workers, 0, 64, 0, 18),
    W_OPTION(Config, vd_scan_queue_slots, 0, 256, 0, 19),
    W_OPTION(Config, max_sessions_per_agent, 1, 1024, 2, 0),
    W_OPTION(Config, indexer_sync_max_bulk_size, 4096, 104857600, 10485760, 20),
    W_OPTION(Config, indexer_sync_connector_max_bulk_size, 4096, 104857600, 10485760, 34),
    W_OPTION(Config, indexer_sync_flush_interval_seconds, 1, 3600, 20, 21),
    W_OPTION(Config, indexer_sync_max_retry_delay_seconds, 1, 3600, 15, 22),
    W_OPTION(Config, indexer_sync_request_timeout_seconds, 1, 3600, 60, 29),
    W_OPTION(Config, indexer_async_bulk_max_bytes, 4096, 104857600, 4194304, 23),
    W_OPTION(Config, indexer_async_flush_interval_seconds, 1, 3600, 20, 24),
    W_OPTION(Config, indexer_async_max_retry_delay_seconds, 1, 3600, 15, 25),
    W_OPTION(Config, indexer_async_logger_queue_size, 1, 65536, 8, 26),
    W_OPTION(Config, indexer_async_logger_threads, 1, 64, 1, 27),
    W_OPTION(Config, indexer_async_request_timeout_seconds, 1, 3600, 60, 30),
    W_OPTION(Config, indexer_async_max_queue_bytes, 0, 2147483647, 67108864, 28),
    W_OPTION(Config, indexer_monitoring_interval_seconds, 1, 3600, 10, 31),
    W_OPTION(Config, indexer_sync_max_retry_attempts, 0, 1000, 5, 32),
    W_OPTION(Config, indexer_sync_max_retry_duration_seconds, 0, 3600, 15, 33),
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
constexpr size_t kBudgetRow = 13;
constexpr size_t kPipelineRow = 18;
constexpr const char* kPrefix = "holdings_sync_";

void readTunables(holdings_sync_config_t* r)
{
    w_read_prefixed_options(kSection, kPrefix, kOptions, kBudgetRow, r);
    if (r->session_query_batch_size >= 1 && r->session_query_batch_size <= 99)
    {
        merror_exit("(2302): Invalid definition for %s.%s: '%d'. Use 0 for the module default, or a value between "
                    "100 and 10000.",
                    kSection, "holdings_sync_session_query_batch_size", r->session_query_batch_size);
    }
    w_read_prefixed_options(kSection, kPrefix, kOptions + kBudgetRow, kPipelineRow - kBudgetRow, r);
    rlimit limit {};
    if (r->max_parallel_connections > 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
        limit.rlim_cur < static_cast<rlim_t>(r->max_parallel_connections))
    {
        mtwarn(KM_HOLDINGS_SYNC_TAG,
               "'holdings_sync_max_parallel_connections' is %d but stationd's descriptor limit is %lu "
               "('kelto_modules.rlimit_nofile', capped by the limit the process is started with), and that limit is "
               "shared with every other module. Connections will fail with 'too many open files' well before the "
               "configured cap.",
               r->max_parallel_connections, static_cast<unsigned long>(limit.rlim_cur));
    }
    w_read_prefixed_options(kSection, kPrefix, kOptions + kPipelineRow, kOptionCount - kPipelineRow, r);
    const int attempts = r->indexer_sync_max_retry_attempts;
    const int duration = r->indexer_sync_max_retry_duration_seconds;
    if (attempts == 0 && duration == 0)
    {
        mtwarn(KM_HOLDINGS_SYNC_TAG, "Both sync retry bounds are disabled (max_retry_attempts=0, "
                                     "max_retry_duration_seconds=0); a persistent indexer failure can pin a flush "
                                     "worker indefinitely.");
    }
    else if (attempts == 0)
    {
        mtwarn(KM_HOLDINGS_SYNC_TAG,
               "The sync retry attempts bound is disabled (max_retry_attempts=0); retries are limited only by "
               "max_retry_duration_seconds=%d.",
               duration);
    }
    else if (duration == 0)
    {
        mtwarn(KM_HOLDINGS_SYNC_TAG,
               "The sync retry duration bound is disabled (max_retry_duration_seconds=0); retries are limited only by "
               "max_retry_attempts=%d.",
               attempts);
    }
}

// 0 without a configured scanner; otherwise what its "enabled" says (1 when it says nothing).
bool scannerConfiguredOn()
{
    const km_module_node_t* node = km_find_module("flaw_scanner");
    if (node == nullptr || node->data == nullptr || node->context->dump == nullptr)
    {
        return false;
    }
    cJSON* dump = node->context->dump(node->data);
    const bool on = w_vd_configured_enabled(cJSON_GetObjectItemCaseSensitive(dump, "vulnerability-detection")) == 1;
    cJSON_Delete(dump);
    return on;
}

void logConfig(const holdings_sync_config_t& r)
{
    const char* tag = KM_HOLDINGS_SYNC_TAG;
    mtdebug1(tag,
             "socket_path='%s', io_threads=%d, max_body_size=%d, max_parallel_connections=%d, "
             "max_inflight_bytes=%lld, cluster='%s'",
             r.socket_path, r.io_threads, r.max_body_size, r.max_parallel_connections,
             static_cast<long long>(r.max_inflight_bytes), r.cluster_name);
    mtdebug1(tag, "route classes: reserved_control_connections=%d, control_max_body_bytes=%d, control_max_sessions=%d",
             r.reserved_control_connections, r.control_max_body_bytes, r.control_max_sessions);
    mtdebug1(tag,
             "transport: concurrent_accepts=%d, buffer_size=%d, max_url_size=%d, max_header_name_size=%d, "
             "max_header_value_size=%d",
             r.concurrent_accepts, r.buffer_size, r.max_url_size, r.max_header_name_size, r.max_header_value_size);
    mtdebug1(tag, "timeouts (s): header=%d, body=%d, response=%d, write=%d, drain=%d", r.header_timeout,
             r.body_timeout, r.response_timeout, r.write_timeout, r.drain_timeout);
    mtdebug1(tag,
             "sync pipeline: sync_workers=%d, sync_queue_bytes=%lld, vd_feed_retry_after_seconds=%d, vd_workers=%d, "
             "vd_scan_queue_slots=%d, max_sessions_per_agent=%d, vd_configured_enabled=%s",
             r.sync_workers, static_cast<long long>(r.sync_queue_bytes), r.vd_feed_retry_after_seconds, r.vd_workers,
             r.vd_scan_queue_slots, r.max_sessions_per_agent, r.vd_configured_enabled ? "yes" : "no");
    mtdebug1(tag,
             "indexer sync: max_bulk_size=%d, connector_max_bulk_size=%d, flush_interval_seconds=%d, "
             "max_retry_delay_seconds=%d, request_timeout_seconds=%d, max_retry_attempts=%d, "
             "max_retry_duration_seconds=%d",
             r.indexer_sync_max_bulk_size, r.indexer_sync_connector_max_bulk_size,
             r.indexer_sync_flush_interval_seconds, r.indexer_sync_max_retry_delay_seconds,
             r.indexer_sync_request_timeout_seconds, r.indexer_sync_max_retry_attempts,
             r.indexer_sync_max_retry_duration_seconds);
    mtdebug1(tag,
             "indexer async: bulk_max_bytes=%d, flush_interval_seconds=%d, max_retry_delay_seconds=%d, "
             "max_queue_bytes=%lld, logger_queue_size=%d, logger_threads=%d, request_timeout_seconds=%d",
             r.indexer_async_bulk_max_bytes, r.indexer_async_flush_interval_seconds,
             r.indexer_async_max_retry_delay_seconds, static_cast<long long>(r.indexer_async_max_queue_bytes),
             r.indexer_async_logger_queue_size, r.indexer_async_logger_threads,
             r.indexer_async_request_timeout_seconds);
    mtdebug1(tag, "indexer session: monitoring_interval_seconds=%d", r.indexer_monitoring_interval_seconds);
}

void* holdingsMain(void* data)
{
    const auto* holder = static_cast<const Holder*>(data);
    mtinfo(KM_HOLDINGS_SYNC_TAG, "Started (pid: %d).", getpid());
    if (holder == nullptr || holder->record == nullptr)
    {
        mterror(KM_HOLDINGS_SYNC_TAG, "Started without configuration; not starting the module.");
        return nullptr;
    }
    if (!km_library_bind(&g_library, nullptr))
    {
        km_critical(KM_HOLDINGS_SYNC_TAG, "Unable to load libholdings_sync.so; the installation is broken. Not running "
                                           "without inventory ingress.");
    }
    if (g_library.start.load() == nullptr)
    {
        km_critical(KM_HOLDINGS_SYNC_TAG, "libholdings_sync.so does not export holdings_sync_start; the installation "
                                           "is broken. Not running without inventory ingress.");
    }
    mtinfo(KM_HOLDINGS_SYNC_TAG,
           "Dispatching start; the module binds its socket asynchronously and reports under its own tag.");
    holdings_sync_config_t record = *holder->record;
    char* cluster = cluster_get_name();
    snprintf(record.cluster_name, sizeof record.cluster_name, "%s", cluster != nullptr ? cluster : "undefined");
    free(cluster);
    record.indexer_config = km_indexer_config_copy();
    record.vd_configured_enabled = scannerConfiguredOn();
    logConfig(record);
    const int result = km_library_start<decltype(&holdings_sync_start)>(
        &g_library, [&](auto start) { return start(w_module_log_callback, &record); });
    cJSON_Delete(record.indexer_config);
    if (result != 0)
    {
        km_critical(KM_HOLDINGS_SYNC_TAG, "Inventory sync server cannot start; see the preceding error. Not running "
                                           "without inventory ingress.");
    }
    return nullptr;
}

void holdingsDestroy(void* data)
{
    auto* holder = static_cast<Holder*>(data);
    if (holder != nullptr)
    {
        free(holder->record);
        free(holder);
    }
}

cJSON* holdingsDump(const void* data)
{
    const auto* holder = static_cast<const Holder*>(data);
    cJSON* root = cJSON_CreateObject();
    cJSON* section = cJSON_AddObjectToObject(root, "holdings_sync");
    if (holder == nullptr || holder->record == nullptr)
    {
        return root;
    }
    w_dump_options(kOptions, kOptionCount, holder->record, nullptr, section);
    return root;
}

int holdingsStop(void*)
{
    if (!km_library_stop(&g_library))
    {
        mtwarn(KM_HOLDINGS_SYNC_TAG, "Unable to stop holdings_sync module.");
    }
    mtinfo(KM_HOLDINGS_SYNC_TAG, "Module finished.");
    return 0;
}
} // namespace

const km_module_ops_t km_holdings_sync_ops = {
    "holdings_sync", holdingsMain, holdingsDestroy, holdingsDump, nullptr, holdingsStop, nullptr,
};

km_module_node_t* km_holdings_sync_read(void)
{
    auto* holder = static_cast<Holder*>(calloc(1, sizeof(Holder)));
    auto* record = static_cast<holdings_sync_config_t*>(calloc(1, sizeof(holdings_sync_config_t)));
    if (holder == nullptr || record == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    holder->record = record;
    readTunables(record);
    mdebug1("Loaded Inventory sync server module.");
    return km_new_module(&km_holdings_sync_ops, "holdings_sync", holder);
}

const holdings_sync_config_t* TEST_km_holdings_sync_record(const km_module_node_t* node)
{
    const auto* holder = node != nullptr ? static_cast<const Holder*>(node->data) : nullptr;
    return holder != nullptr ? holder->record : nullptr;
}
