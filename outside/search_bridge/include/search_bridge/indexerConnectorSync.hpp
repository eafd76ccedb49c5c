// IndexerConnectorSync, the indexer client stand-in's connector of staged bulks and searches.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <search_bridge/bulkRequestStats.hpp>
#include <search_bridge/indexerConnectorException.hpp>
#include <search_bridge/indexerSession.hpp>
#include <search_bridge/logFunction.hpp>

namespace search_bridge
{
class SyncCore;
}

/*
 * A connector whose calls return once the indexer has answered them, over a session's hosts.
 *
 * Configuration keys (unsigned integers; absent takes the default):
 *   "max_bulk_size"               bytes of one bulk request; a flush sends several when needed (10 MiB)
 *   "max_retry_attempts"          retries of one request; 0 disables the bound (5)
 *   "max_retry_duration_seconds"  time one request may spend retrying; 0 disables the bound (15)
 *   "max_retry_delay_seconds"     longest wait between retries (15)
 *   "request_timeout_seconds"     whole-request timeout; 0 waits without limit (60)
 *
 * Index and delete operations wait in a pending bulk until flush. By-query calls and searches
 * run at once. Failures are IndexerConnectorException with their kind:
 *   DocumentsRejected     the indexer refused documents, or their outcome could not be read
 *   RetryBudgetExhausted  429 answers, 5xx answers or unreachable hosts until the budget ran out
 *   VersionConflict       a by-query call still met version conflicts when the budget ran out
 * Every call is serialised on the connector's mutex, which scopeLock also takes.
 */
class IndexerConnectorSync
{
public:
    using BulkRequestStats = search_bridge::BulkRequestStats;

    IndexerConnectorSync(const nlohmann::json& config, const IndexerSession& session,
                         const search_bridge::Logger& logger);
    ~IndexerConnectorSync();

    IndexerConnectorSync(const IndexerConnectorSync&) = delete;
    IndexerConnectorSync& operator=(const IndexerConnectorSync&) = delete;

    bool isAvailable() const;
    std::unique_lock<std::recursive_mutex> scopeLock();

    void bulkIndex(std::string_view id, std::string_view index, std::string_view document);
    // The version (decimal) is applied as external_gte: a document the indexer holds at a
    // higher version stays, and that counts as done.
    void bulkIndex(std::string_view id, std::string_view index, std::string_view document, std::string_view version);
    // A document that is already gone counts as deleted.
    void bulkDelete(std::string_view id, std::string_view index);

    // Deletes every document of the agent (and of the cluster, when named) in the indices
    // matching the name or pattern.
    void deleteByQuery(const std::string& index, const std::string& agentId, const std::string& clusterName);
    void executeUpdateByQuery(const std::vector<std::string>& indices, const nlohmann::json& query);
    // The indexer's whole answer; a failure carries the HTTP status. A missing index answers no hits.
    nlohmann::json executeSearchQuery(const std::string& index, const nlohmann::json& query);

    // Sends the pending bulk. Whatever the outcome nothing stays pending: a failed flush
    // leaves no document to ride along with the next one. When the indexer refused only some
    // items, the rest went through and the exception names the refused ones.
    void flush();

    BulkRequestStats takeBulkRequestStats();

private:
    std::unique_ptr<search_bridge::SyncCore> m_core;
};
