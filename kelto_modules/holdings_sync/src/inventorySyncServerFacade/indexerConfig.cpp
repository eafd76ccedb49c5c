// buildSessionConfig: the indexer section's keys set from the record's fields.
#include <holdings_sync/indexerConfig.hpp>

#include <cstdint>

namespace invsync::indexer
{
namespace
{

void setWhenPositive(nlohmann::json& target, const char* key, int64_t value)
{
    if (value > 0)
    {
        target[key] = static_cast<uint64_t>(value);
    }
}

void setWhenNotNegative(nlohmann::json& target, const char* key, int64_t value)
{
    if (value >= 0)
    {
        target[key] = static_cast<uint64_t>(value);
    }
}

size_t arraySize(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? found->size() : 0;
}

} // namespace

nlohmann::json buildSessionConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config)
{
    nlohmann::json session = indexer;
    setWhenPositive(session, "monitoring_interval_seconds", config.indexer_monitoring_interval_seconds);
    return session;
}

nlohmann::json buildSyncConnectorConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config)
{
    nlohmann::json sync = indexer;
    setWhenPositive(sync, "max_bulk_size", config.indexer_sync_connector_max_bulk_size);
    setWhenPositive(sync, "max_retry_delay_seconds", config.indexer_sync_max_retry_delay_seconds);
    setWhenPositive(sync, "request_timeout_seconds", config.indexer_sync_request_timeout_seconds);
    setWhenNotNegative(sync, "max_retry_attempts", config.indexer_sync_max_retry_attempts);
    setWhenNotNegative(sync, "max_retry_duration_seconds", config.indexer_sync_max_retry_duration_seconds);
    sync["flush_interval_seconds"] = 0;
    return sync;
}

nlohmann::json buildAsyncConnectorConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config)
{
    nlohmann::json async = indexer;
    setWhenPositive(async, "bulk_max_bytes", config.indexer_async_bulk_max_bytes);
    setWhenPositive(async, "flush_interval_seconds", config.indexer_async_flush_interval_seconds);
    setWhenPositive(async, "max_retry_delay_seconds", config.indexer_async_max_retry_delay_seconds);
    setWhenPositive(async, "max_queue_bytes", config.indexer_async_max_queue_bytes);
    setWhenPositive(async, "logger_queue_size", config.indexer_async_logger_queue_size);
    setWhenPositive(async, "logger_threads", config.indexer_async_logger_threads);
    setWhenPositive(async, "request_timeout_seconds", config.indexer_async_request_timeout_seconds);
    return async;
}

std::string indexerSummary(const nlohmann::json& indexer)
{
    size_t hosts = 0;
    size_t authorities = 0;
    bool certificate = false;
    bool key = false;
    if (indexer.is_object())
    {
        hosts = arraySize(indexer, "hosts");
        const auto ssl = indexer.find("ssl");
        if (ssl != indexer.end() && ssl->is_object())
        {
            authorities = arraySize(*ssl, "certificate_authorities");
            certificate = ssl->contains("certificate");
            key = ssl->contains("key");
        }
    }
    return "Indexer configuration received: hosts=" + std::to_string(hosts) +
           ", ssl.certificate_authorities=" + std::to_string(authorities) +
           ", ssl.certificate=" + (certificate ? "<set>" : "<unset>") + ", ssl.key=" + (key ? "<set>" : "<unset>") +
           ".";
}

} // namespace invsync::indexer
