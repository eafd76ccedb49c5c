// The engine's option table: each option's key, variable, default and range,
// with home-relative path defaults fixed at registration.
#include <conf/conf.hpp>

#include <cstdint>
#include <string>

#include <kelto_paths/kelto_paths.h>

namespace conf
{
namespace
{
using UL = uint64_t;
using Text = std::string;
} // namespace

// Feeds the option table to addUnit, one call for each option, while the Conf is being
// constructed. Path defaults are joined to context.home and stored as finished text. An entry with
// a braced pair at the end takes the range overload, which also gets a range check in load(); the
// others are held only to the limits of their type. A bad entry throws and ends the construction.
void Conf::registerEngineOptions(const RuntimeContext& context)
{
    Conf& conf = *this;
    // Fixed here: a later change of the home does not move the defaults.
    const auto home = [&context](const char* relative) { return (context.home / relative).string(); };
    // Only this default changes its base with the mode: a home of /opt/x gives /opt/x/etc/outputs/
    // in standalone mode, while the manager uses the configuration directory whatever the home.
    const Text outputPath = context.standalone
                                ? home("etc/outputs/")
                                : (std::filesystem::path(KELTO_CONFIG_DIR) / "outputs/").string();

    // The variable is given by hand, not derived from the key, as this pair shows. Renaming one
    // does not rename the other.
    conf.addUnit<int>("verdictd.debug", "KELTO_LOG_LEVEL", 0);
    // Registered as plain text, so the type check accepts any word; the table does not test it
    // against the level names.
    conf.addUnit<Text>("verdictd.logging_level", "KELTO_STANDALONE_LOG_LEVEL", "info");
    // The part handed to home() must be relative: joining an absolute path would replace the home
    // instead of extending it.
    conf.addUnit<Text>("verdictd.store_path", "KELTO_STORE_PATH", home("data/store"));
    conf.addUnit<Text>("verdictd.output_path", "KELTO_OUTPUTS_PATH", outputPath);
    conf.addUnit<Text>("verdictd.kvdb_ioc_path", "KELTO_KVDB_IOC_PATH", home("data/kvdb-ioc"));
    conf.addUnit<Text>("verdictd.kvdb_ioc_input_path", "KELTO_KVDB_IOC_INPUT_PATH", home("data/ioc-input"));
    conf.addUnit<Text>("verdictd.cm_ruleset_path", "KELTO_CM_RULESET_PATH", home("data/ruleset"));
    // Without a range, a UL option accepts 0 to 18446744073709551615. "-1" is refused because
    // unsigned parsing takes no sign.
    conf.addUnit<UL>("verdictd.cm_sync_interval", "KELTO_CM_SYNC_INTERVAL", 120);
    // Both bounds count: 0 and 3600 pass, 3601 does not.
    conf.addUnit<UL>("verdictd.cm_sync_retry_interval", "KELTO_CM_SYNC_RETRY_INTERVAL", 30, {0, 3600});
    conf.addUnit<UL>("verdictd.ioc_sync_interval", "KELTO_IOC_SYNC_INTERVAL", 360);
    conf.addUnit<UL>("verdictd.geo_sync_interval", "KELTO_GEO_SYNC_INTERVAL", 86400);
    conf.addUnit<Text>("verdictd.geo_db_path", "KELTO_GEO_DB_PATH", home("data/mmdb"));
    conf.addUnit<Text>("verdictd.geo_manifest_url",
                       "KELTO_GEO_MANIFEST_URL",
                       "https://packages.kelto.com/maxmind_geoip/manifest.json");
    conf.addUnit<UL>("verdictd.geo_download_timeout", "KELTO_GEO_DOWNLOAD_TIMEOUT", 60000);
    // Several hosts are written with commas between them, without brackets.
    conf.addUnit<OptionList>("verdictd.indexer_hosts", "KELTO_INDEXER_HOSTS", {"http://localhost:9200"});
    // The braces make a list of no items, not a list holding one empty item.
    conf.addUnit<OptionList>("verdictd.indexer_ssl_certificate_authorities", "KELTO_INDEXER_SSL_CA_BUNDLE", {});
    conf.addUnit<Text>("verdictd.indexer_ssl_certificate", "KELTO_INDEXER_SSL_CERTIFICATE", "");
    conf.addUnit<Text>("verdictd.indexer_ssl_key", "KELTO_INDEXER_SSL_KEY", "");
    conf.addUnit<UL>("verdictd.indexer_queue_max_bytes", "KELTO_INDEXER_QUEUE_MAX_BYTES", 67108864);
    // The default is 8 MiB, an eighth of the queue limit above, with bounds of 64 KiB and 100 MiB.
    // A range check looks at its own option only, so changing one limit does not adjust the other.
    conf.addUnit<UL>(
        "verdictd.indexer_bulk_max_bytes", "KELTO_INDEXER_BULK_MAX_BYTES", 8388608, {65536, 104857600});
    conf.addUnit<UL>("verdictd.indexer_flush_interval", "KELTO_INDEXER_FLUSH_INTERVAL", 20, {1, 3600});
    conf.addUnit<UL>("verdictd.indexer_logger_queue_size", "KELTO_INDEXER_LOGGER_QUEUE_SIZE", 8, {1, 1024});
    conf.addUnit<UL>("verdictd.indexer_logger_threads", "KELTO_INDEXER_LOGGER_THREADS", 1, {1, 16});
    conf.addUnit<UL>("verdictd.indexer_max_retry_delay", "KELTO_INDEXER_MAX_RETRY_DELAY", 15, {1, 3600});
    // Zero is allowed here, unlike the indexer options around it whose range starts at 1.
    conf.addUnit<UL>("verdictd.indexer_request_timeout", "KELTO_INDEXER_REQUEST_TIMEOUT", 60, {0, 3600});
    conf.addUnit<UL>("verdictd.indexer_monitoring_interval", "KELTO_INDEXER_MONITORING_INTERVAL", 10, {1, 3600});
    conf.addUnit<UL>("verdictd.cmsync_indexer_connector_sync_batch_size",
                     "KELTO_CMSYNC_INDEXER_CONNECTOR_SYNC_BATCH_SIZE",
                     100);
    conf.addUnit<UL>(
        "verdictd.ioc_indexer_connector_max_retries", "KELTO_IOC_INDEXER_CONNECTOR_MAX_RETRIES", 3);
    conf.addUnit<UL>(
        "verdictd.ioc_indexer_connector_retry_interval", "KELTO_IOC_INDEXER_CONNECTOR_RETRY_INTERVAL", 5);
    conf.addUnit<UL>(
        "verdictd.ioc_indexer_connector_sync_batch_size", "KELTO_IOC_INDEXER_CONNECTOR_SYNC_BATCH_SIZE", 1000);
    conf.addUnit<UL>(
        "verdictd.cmsync_indexer_connector_max_retries", "KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", 3);
    conf.addUnit<UL>(
        "verdictd.cmsync_indexer_connector_retry_interval", "KELTO_CMSYNC_INDEXER_CONNECTOR_RETRY_INTERVAL", 5);
    conf.addUnit<UL>("verdictd.remote_conf_indexer_connector_max_retries",
                     "KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES",
                     3);
    conf.addUnit<UL>("verdictd.remote_conf_indexer_connector_retry_interval",
                     "KELTO_REMOTE_CONF_INDEXER_CONNECTOR_RETRY_INTERVAL",
                     5);
    conf.addUnit<UL>("verdictd.remote_conf_sync_interval", "KELTO_REMOTE_CONF_SYNC_INTERVAL", 120);
    // The upper bound is the largest 32-bit signed value although the option is 64 bits wide:
    // 4294967296 converts, and only the range check catches it.
    conf.addUnit<UL>("verdictd.event_queue_size", "KELTO_EVENT_QUEUE_SIZE", 131072, {8192, 2147483647});
    conf.addUnit<UL>("verdictd.event_queue_eps", "KELTO_EVENT_QUEUE_EPS", 0);
    conf.addUnit<UL>("verdictd.event_queue_max_bytes", "KELTO_EVENT_QUEUE_MAX_BYTES", 33554432);
    conf.addUnit<UL>("verdictd.agent_metadata_cache_ttl", "KELTO_AGENT_METADATA_CACHE_TTL", 300, {1, 86400});
    conf.addUnit<UL>(
        "verdictd.agent_metadata_cache_clean_interval", "KELTO_AGENT_METADATA_CACHE_CLEAN_INTERVAL", 60);
    // "-1" converts as an int, so it is the range that keeps negative counts out.
    conf.addUnit<int>("verdictd.orchestrator_threads", "KELTO_ORCHESTRATOR_THREADS", 0, {0, 128});
    conf.addUnit<Text>(
        "verdictd.server_api_socket", "KELTO_SERVER_API_SOCKET", home(KELTO_ENGINE_API_HTTP_SOCK));
    // The upper bound is already the int maximum, so in practice the range rules out zero and
    // negative values.
    conf.addUnit<int>("verdictd.server_api_timeout", "KELTO_SERVER_API_TIMEOUT", 5000, {1, 2147483647});
    // Signed and without a range, so negative numbers pass the type check. Giving an int64_t
    // option a range would also need an instantiation of that overload in conf.cpp.
    conf.addUnit<int64_t>("verdictd.server_api_payload_max_bytes", "KELTO_SERVER_API_PAYLOAD_MAX_BYTES", 0);
    conf.addUnit<Text>("verdictd.server_enriched_events_socket",
                       "KELTO_SERVER_ENRICHED_EVENTS_SOCKET",
                       home(KELTO_ENGINE_INGEST_HTTP_SOCK));
    // Only "true" and "false" convert, in any letter case; "1" or "yes" do not.
    conf.addUnit<bool>("verdictd.server_enable_event_processing", "KELTO_SERVER_ENABLE_EVENT_PROCESSING", true);
    conf.addUnit<Text>("verdictd.tzdb_path", "KELTO_TZDB_PATH", home("data/tzdb"));
    conf.addUnit<bool>("verdictd.tzdb_auto_update", "KELTO_TZDB_AUTO_UPDATE", false);
    conf.addUnit<Text>("verdictd.tzdb_force_version_update", "KELTO_TZDB_FORCE_VERSION_UPDATE", "");
    conf.addUnit<Text>("verdictd.streamlog_base_path", "KELTO_STREAMLOG_BASE_PATH", home("logs/"));
    conf.addUnit<bool>("verdictd.streamlog_compress", "KELTO_STREAMLOG_SHOULD_COMPRESS", true);
    conf.addUnit<UL>("verdictd.streamlog_compression_level", "KELTO_STREAMLOG_COMPRESSION_LEVEL", 5, {1, 9});
    // The ${...} parts are stored as they stand; the registry expands nothing.
    conf.addUnit<Text>(
        "verdictd.streamlog_events_pattern", "KELTO_STREAMLOG_EVENTS_PATTERN", "${YYYY}/${MMM}/kelto-${name}-${DD}");
    conf.addUnit<UL>("verdictd.streamlog_events_max_size", "KELTO_STREAMLOG_EVENTS_MAX_SIZE", 0);
    conf.addUnit<UL>("verdictd.streamlog_events_buffer_size", "KELTO_STREAMLOG_EVENTS_BUFFER_SIZE", 1048576);
    conf.addUnit<Text>(
        "verdictd.streamlog_dumper_pattern", "KELTO_STREAMLOG_DUMPER_PATTERN", "${YYYY}/${MMM}/kelto-${name}-${DD}");
    conf.addUnit<UL>("verdictd.streamlog_dumper_max_size", "KELTO_STREAMLOG_DUMPER_MAX_SIZE", 0);
    conf.addUnit<UL>("verdictd.streamlog_dumper_buffer_size", "KELTO_STREAMLOG_DUMPER_BUFFER_SIZE", 1048576);
    conf.addUnit<UL>("verdictd.streamlog_max_files", "KELTO_STREAMLOG_MAX_FILES", 90);
    // 20 GiB (20 x 1073741824), too large for 32 bits.
    conf.addUnit<UL>(
        "verdictd.streamlog_max_accumulated_size", "KELTO_STREAMLOG_MAX_ACCUMULATED_SIZE", 21474836480ULL);
    conf.addUnit<bool>("verdictd.dumper_enabled", "KELTO_DUMPER_ENABLED", false);
    // The slash is joined to the macro at compile time, so KELTO_RUN_DIR has to be a string
    // literal.
    conf.addUnit<Text>("verdictd.pid_path", "KELTO_ENGINE_PID_FILE_PATH", home(KELTO_RUN_DIR "/"));
    conf.addUnit<int64_t>(
        "verdictd.api_resource_payload_max_bytes", "KELTO_SERVER_API_MAX_RESOURCE_PAYLOAD_SIZE", 50000);
    conf.addUnit<int64_t>("verdictd.api_resource_kvdb_payload_max_bytes",
                          "KELTO_SERVER_API_MAX_RESOURCE_KVDB_PAYLOAD_SIZE",
                          100000);
}
} // namespace conf
