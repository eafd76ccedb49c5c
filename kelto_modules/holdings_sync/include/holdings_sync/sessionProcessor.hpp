// SessionProcessor, an agent's validated session turned into indexer operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <metrics/iManager.hpp>

#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/validatedSession.hpp>

namespace invsync::sync
{

/// The answer for the agent; `staged` means it waits for the next flush, with
/// `operations` index and delete operations added to the connector's bulk.
struct SessionResult
{
    int32_t status {200};
    std::string body;
    bool staged {false};
    uint64_t operations {0};
};

enum class SessionClass : int32_t
{
    Bulk = 0,
    Immediate = 1
};

/// Bulk for a SyncData payload, immediate for everything else.
SessionClass classify(const ValidatedSession& session);

/// A data value whose operation is neither an upsert nor a delete: the session is refused 400.
bool hasInvalidOperation(const ValidatedSession& session);

/// Turns validated sessions into indexer operations on the connector each call
/// is given. Stateless apart from its counters, so workers share one.
class SessionProcessor
{
public:
    /// A batch size of 0 or less pages checksums by 1000. Without a manager nothing is counted.
    SessionProcessor(std::string clusterName,
                     const std::shared_ptr<kelto::metrics::IManager>& manager,
                     int32_t queryBatchSize);

    SessionResult executeImmediate(const ValidatedSession& session, indexer::IIndexerConnectorSync& connector) const;
    SessionResult stageBulk(const ValidatedSession& session, indexer::IIndexerConnectorSync& connector) const;
    SessionResult executeCleans(const ValidatedSession& session, indexer::IIndexerConnectorSync& connector) const;
    SessionResult executeMetadataOrGroups(const ValidatedSession& session,
                                          indexer::IIndexerConnectorSync& connector) const;
    SessionResult executeChecksum(const ValidatedSession& session, indexer::IIndexerConnectorSync& connector) const;
    SessionResult executeDeleteAgent(const std::string& agentId, indexer::IIndexerConnectorSync& connector) const;

private:
    std::string m_clusterName;
    uint64_t m_queryBatchSize;
    std::shared_ptr<kelto::metrics::ICounter> m_docsIndexed;
    std::shared_ptr<kelto::metrics::ICounter> m_docsSkipped;
    std::shared_ptr<kelto::metrics::ICounter> m_bytesIngested;
};

} // namespace invsync::sync
