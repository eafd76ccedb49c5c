// buildSessionConfig, the indexer section with the start record's tunables laid over it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <holdings_sync/holdingsSync.h>

namespace invsync::indexer
{

/// The indexer section with the record's tunables laid over it; a key whose
/// field is unset keeps the section's value. A section that is not an object
/// throws the JSON library's type error.
nlohmann::json buildSessionConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config);
/// "flush_interval_seconds" is always 0: the pipeline's workers own every flush.
nlohmann::json buildSyncConnectorConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config);
nlohmann::json buildAsyncConnectorConfig(const nlohmann::json& indexer, const holdings_sync_config_t& config);

/// The debug line describing the section without any of its values.
std::string indexerSummary(const nlohmann::json& indexer);

} // namespace invsync::indexer
