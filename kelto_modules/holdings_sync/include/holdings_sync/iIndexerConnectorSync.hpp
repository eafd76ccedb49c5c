// IIndexerConnectorSync, the synchronous indexer connector of the sync pipeline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <holdings_sync/bulkRequestStats.hpp>

namespace invsync::indexer
{

/// The synchronous indexer connector. Each connector serialises its own calls;
/// failures are `ConnectorError` (or another exception).
class IIndexerConnectorSync
{
public:
    virtual ~IIndexerConnectorSync() = default;

    virtual bool isAvailable() const = 0;
    /// Adds an index operation to the pending bulk request.
    virtual void bulkIndex(std::string_view id, std::string_view index, std::string_view document) = 0;
    /// The same with the document's external version as decimal text.
    virtual void
    bulkIndex(std::string_view id, std::string_view index, std::string_view document, std::string_view version) = 0;
    virtual void bulkDelete(std::string_view id, std::string_view index) = 0;
    /// Every document of the agent and cluster in the matching indices; done when `flush` returns.
    virtual void
    deleteByQuery(const std::string& index, const std::string& agentId, const std::string& clusterName) = 0;
    virtual void executeUpdateByQuery(const std::vector<std::string>& indices, const nlohmann::json& query) = 0;
    virtual nlohmann::json executeSearchQuery(const std::string& index, const nlohmann::json& query) = 0;
    /// Sends everything pending and returns when it is done.
    virtual void flush() = 0;
    /// Returns and resets the statistics; a connector without any keeps this.
    virtual BulkRequestStats takeBulkRequestStats() { return {}; }
};

} // namespace invsync::indexer
