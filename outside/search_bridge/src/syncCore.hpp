// SyncCore, SyncOperation and BulkRejections behind IndexerConnectorSync.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <search_bridge/bulkRequestStats.hpp>

#include "documentQueue.hpp"
#include "httpTransport.hpp"
#include "libraryLog.hpp"
#include "settings.hpp"

namespace search_bridge
{
// One operation of the pending bulk: an index (with its external version, or none) or a delete.
struct SyncOperation
{
    BulkAction action;
    std::string index;
    std::string id;
    std::string document;
    std::string version;
    // Place among the operations staged since the previous flush.
    std::size_t position {0};

    uint64_t bytes() const { return index.size() + id.size() + document.size() + version.size() + 64; }
};

// The refused items of a flush: their positions and the reason of the first.
struct BulkRejections
{
    std::vector<std::size_t> positions;
    std::string reason;
};

// Everything behind IndexerConnectorSync.
class SyncCore
{
public:
    SyncCore(Settings settings, Logger logger, std::shared_ptr<HttpTransport> transport);

    void stage(SyncOperation operation);
    // Sends and forgets the pending bulk. Refused items do not stop the requests after theirs:
    // they are reported together at the end. Any other failure throws at once.
    void flush();
    // One by-query request with conflicts and busy answers retried within the budget.
    void byQuery(const std::string& operation, const std::string& target, const std::string& body);

    const Settings settings;
    const LibraryLog log;
    const std::shared_ptr<HttpTransport> transport;
    std::recursive_mutex mutex;
    BulkRequestStats stats;

private:
    void sendBulk(std::vector<SyncOperation>& operations, std::size_t begin, std::size_t end, BulkRejections& rejected);

    std::vector<SyncOperation> m_pending;
};

// Sorts out a bulk answer to the operations: those worth another try (429 and 5xx items) are
// moved to retry with the reason of the last, refused ones are added to `rejected`; throws
// DocumentsRejected for an answer that cannot be read.
void readBulkItems(const std::string& body, std::vector<SyncOperation>& operations, std::vector<SyncOperation>& retry,
                   std::string& retryReason, BulkRejections& rejected);

// The version conflicts a by-query answer reports; 0 when it reports none or cannot be read.
uint64_t versionConflicts(const std::string& body);

// The NDJSON body of [begin, end).
std::string buildSyncBulkBody(const std::vector<SyncOperation>& operations, std::size_t begin, std::size_t end);
} // namespace search_bridge
