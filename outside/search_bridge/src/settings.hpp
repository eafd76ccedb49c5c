// Settings, what the indexer client reads from its configuration.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <kelto_paths/kelto_paths.h>
#include <nlohmann/json.hpp>

namespace search_bridge
{
// What the connector reads from its configuration object.
struct Settings
{
    std::vector<std::string> hosts;
    std::string caBundle;
    std::string certificate;
    std::string key;
    // The vault server's socket, where the indexer user name and password are kept.
    std::string keystoreSocket {KELTO_KEYSTORE_SOCK};
    uint64_t maxQueueBytes {64ULL * 1024 * 1024};
    uint64_t bulkMaxBytes {8ULL * 1024 * 1024};
    std::chrono::seconds flushInterval {20};
    std::chrono::seconds maxRetryDelay {15};
    std::chrono::seconds requestTimeout {60};
    std::chrono::seconds monitoringInterval {10};
    // The synchronous connector's bulk cap and retry budget; a bound of 0 is disabled.
    uint64_t maxBulkSize {10ULL * 1024 * 1024};
    uint64_t maxRetryAttempts {5};
    std::chrono::seconds maxRetryDuration {15};
};

// The host URL without user information, for messages and log lines.
std::string hostLabel(const std::string& url);

// Throws IndexerConnectorException naming the key that is missing or wrong.
Settings parseSettings(const nlohmann::json& config);
// Only the tunables, for a connector that takes its hosts from a session.
Settings parseTunables(const nlohmann::json& config);
} // namespace search_bridge
