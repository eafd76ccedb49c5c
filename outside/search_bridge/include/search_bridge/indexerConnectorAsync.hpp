// IndexerConnectorAsync, the indexer client stand-in's queueing connector with its bulk thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <search_bridge/indexerConnectorException.hpp>
#include <search_bridge/indexerSession.hpp>
#include <search_bridge/logFunction.hpp>
#include <search_bridge/pointInTime.hpp>
#include <search_bridge/documentRoom.hpp>
#include <search_bridge/textKeeper.hpp>

namespace search_bridge
{
class ConnectorCore;
}

/*
 * Client of an OpenSearch-compatible REST API.
 *
 * Configuration keys (unsigned integers unless said otherwise; 0 or absent takes the default):
 *   "hosts"                        array of URLs, required; a host without scheme is taken as https
 *   "ssl"                          {"certificate_authorities": [paths], "certificate": path, "key": path}
 *   "max_queue_bytes"              byte limit of the indexing queue (64 MiB)
 *   "bulk_max_bytes"               bytes of documents on their way to the indexer at once (8 MiB): under a
 *                                  megabyte one bulk request, else bulks of an eighth of it, a megabyte at least
 *   "flush_interval_seconds"       how long a bulk waits to fill up; 0 sends what is queued at once (20 when absent)
 *   "max_retry_delay_seconds"      longest wait between retries of a failed bulk (15)
 *   "request_timeout_seconds"      whole-request timeout; 0 waits without limit (60 when absent)
 *   "monitoring_interval_seconds"  how long a host that failed to answer is tried last (10)
 *   "keystore_socket"              text: the key store's socket (queue/sockets/keystore.sock under the working
 *                                  directory); its "indexer" values "username" and "password" are the login
 *                                  sent to every host, read again when a host refuses it
 *
 * Documents are gathered into bulks by one background thread from a bounded queue; full bulks of
 * creations (of "bulk_max_bytes" of a megabyte or more) go out several at once, any other bulk alone
 * and in order. Searches and point-in-time calls run on the caller's thread and may be made from
 * several threads at once.
 */
class IndexerConnectorAsync
{
public:
    // Throws IndexerConnectorException for an unusable configuration.
    IndexerConnectorAsync(const nlohmann::json& config, const search_bridge::Logger& logger);
    // Over the session's hosts; "hosts" and "ssl" of the configuration are not read.
    IndexerConnectorAsync(const nlohmann::json& config, const IndexerSession& session,
                          const search_bridge::Logger& logger);
    // Sends what is queued with one attempt per bulk, drops the rest, and stops the thread.
    ~IndexerConnectorAsync();

    // Throws what the first constructor would for the configuration, starting and connecting nothing.
    static void checkConfiguration(const nlohmann::json& config);

    IndexerConnectorAsync(const IndexerConnectorAsync&) = delete;
    IndexerConnectorAsync& operator=(const IndexerConnectorAsync&) = delete;

    // Queues the document for creation under its id in the index or data stream. Throws
    // IndexerConnectorException when it is refused (queue full, empty document, stopping);
    // a refused document is the caller's to count: getDroppedEvents counts only documents
    // the connector accepted and later gave up on.
    void indexDataStream(std::string_view index, std::string_view id, std::string_view data);
    // The same, answering false when the queue has no room for the document: a caller that
    // meets a full queue on every document pays no exception and copies nothing.
    bool tryIndexDataStream(std::string_view index, std::string_view id, std::string_view data);
    // The same for a document read where `keeper` keeps it, not copied: it takes one of the
    // keeper's holds, which it gives back when it goes or throws; refused (false), it leaves
    // the hold to the caller, who may try again.
    // It counts `bytes` against the queue's room: the name, the id and what the keeper keeps
    // for it, so that the room bounds the memory documents keep.
    bool tryIndexHeld(std::string_view index,
                      std::string_view id,
                      std::string_view data,
                      search_bridge::TextKeeper keeper,
                      uint64_t bytes);
    // The queue's room: whether a document would fit, asked without a call into the connector.
    // It outlives the connector, so a caller may ask it while another thread destroys it.
    std::shared_ptr<const search_bridge::DocumentRoom> documentRoom() const;
    // The same for a document the indexer gives an id to.
    void indexDataStream(std::string_view index, std::string_view data);
    // Queues the document to replace whatever the index holds under its id.
    void index(std::string_view id, std::string_view index, std::string_view data);
    // Queues the deletion of the document; one that is already gone counts as deleted.
    void deleteById(std::string_view id, std::string_view index);

    // Whether some host answered its last request (or probe, over a session).
    bool isAvailable() const;

    // Bytes waiting in the queue, at most "max_queue_bytes": the bulk being sent is no longer
    // queued, so a usage read from it never passes 100 %.
    uint64_t getQueueSize() const;
    // Accepted documents given up on (rejected by the indexer, or left at shutdown).
    uint64_t getDroppedEvents() const;
    // Documents sent again after a failed or partly failed bulk.
    uint64_t getRequeuedEvents() const;
    // Documents the indexer already held under the same id.
    uint64_t getDeduplicatedEvents() const;

    // Returns the response's hits object ("total", "hits").
    nlohmann::json search(std::string_view index,
                          std::size_t size,
                          const nlohmann::json& query,
                          const std::optional<nlohmann::json>& source = std::nullopt);

    PointInTime createPointInTime(const std::vector<std::string>& indices,
                                  std::string_view keepAlive,
                                  bool allowPartialCreation);

    // Every hit carries its "sort" values, to be passed as searchAfter for the next page.
    nlohmann::json search(const PointInTime& pit,
                          std::size_t size,
                          const nlohmann::json& query,
                          const nlohmann::json& sort,
                          const std::optional<nlohmann::json>& searchAfter = std::nullopt,
                          const std::optional<nlohmann::json>& source = std::nullopt,
                          const std::optional<nlohmann::json>& trackTotalHits = std::nullopt);

    void deletePointInTime(const PointInTime& pit);

private:
    std::unique_ptr<search_bridge::ConnectorCore> m_core;
};
