// SessionProcessor: sessions classified, staged as bulk or run at once, answered.
#include <holdings_sync/sessionProcessor.hpp>

#include <set>

#include <holdings_sync/logEscape.hpp>
#include <holdings_sync/queryBuilder.hpp>
#include <holdings_sync/stateIndices.hpp>
#include <holdings_sync/syncSchema_generated.h>

#include "sync/answers.hpp"
#include "sync/logTag.hpp"

namespace invsync::sync
{

namespace fb = Kelto::SyncSchema;

namespace
{
// Stands in when the configured batch size is zero or negative.
constexpr int32_t kDefaultQueryBatchSize = 1000;
constexpr const char* kAllStatePatterns = "kelto-states-*";

std::shared_ptr<kelto::metrics::ICounter> counter(const std::shared_ptr<kelto::metrics::IManager>& manager,
                                                  const char* name,
                                                  const char* description,
                                                  const char* unit)
{
    // Without a manager the handle is null, so code that counts must test it before use.
    return manager ? manager->getOrCreateCounter(name, description, unit) : nullptr;
}

SessionResult answer(int32_t status, const char* body)
{
    return SessionResult {status, body, false};
}
} // namespace

SessionClass classify(const ValidatedSession& session)
{
    // Decided by the payload rather than the mode, because SyncData and Cleans sessions both
    // arrive with mode 0 and only the first is bulk.
    return session.payloadType == static_cast<uint8_t>(fb::SessionPayload::SyncData) ? SessionClass::Bulk
                                                                                     : SessionClass::Immediate;
}

// A positive batch size is kept as given, and 0 or -5 becomes 1000; the check comes before the
// cast because a negative number would turn into a huge unsigned one. The manager may be null,
// which leaves the three counters null.
SessionProcessor::SessionProcessor(std::string clusterName,
                                   const std::shared_ptr<kelto::metrics::IManager>& manager,
                                   int32_t queryBatchSize)
    : m_clusterName(std::move(clusterName))
    , m_queryBatchSize(static_cast<uint64_t>(queryBatchSize > 0 ? queryBatchSize : kDefaultQueryBatchSize))
    , m_docsIndexed(counter(manager,
                            "sync.docs.indexed",
                            "Documents staged into bulk operations (upserts and deletes; by-query deletes/updates "
                            "are not counted)",
                            "count"))
    , m_docsSkipped(counter(
          manager, "sync.docs.skipped", "Documents skipped by the per-document allowlist policy (bulk path only)", "count"))
    , m_bytesIngested(counter(manager, "sync.bytes.ingested", "Serialized document bytes staged for indexing", "bytes"))
{
}

// Meant for sessions that classify calls Immediate. Payload-less sessions take the default branch,
// and a SyncData session passed here would land there too and be treated as a metadata or groups
// request.
SessionResult SessionProcessor::executeImmediate(const ValidatedSession& session,
                                                 indexer::IIndexerConnectorSync& connector) const
{
    switch (static_cast<fb::SessionPayload>(session.payloadType))
    {
        case fb::SessionPayload::Cleans: return executeCleans(session, connector);
        case fb::SessionPayload::ChecksumModule: return executeChecksum(session, connector);
        default: return executeMetadataOrGroups(session, connector);
    }
}

SessionResult SessionProcessor::executeDeleteAgent(const std::string& agentId,
                                                   indexer::IIndexerConnectorSync& connector) const
{
    // One by-query delete over the whole family pattern, narrowed by agent and cluster, so no list
    // of indices has to be kept in step.
    connector.deleteByQuery(kAllStatePatterns, agentId, m_clusterName);
    const std::string deleted = kAllStatePatterns;
    // Flushed before the answer: nothing here catches an exception, so a failure in either
    // connector call leaves the function without reporting success.
    connector.flush();
    Log::info(logTag(),
              "Deletion of agent %s state documents completed (%s).",
              KELTO_LOG_SITE,
              agentId.c_str(),
              deleted.c_str());
    return answer(200, answers::kOk);
}

SessionResult SessionProcessor::executeCleans(const ValidatedSession& session,
                                              indexer::IIndexerConnectorSync& connector) const
{
    // A set, so an index named by several items is deleted from once: items naming A, B and A lead
    // to two deletes.
    std::set<std::string> indices;
    // Limits the warning to the first ignored index of a session. The number of items has no fixed
    // cap in validation, and one line for each could flood the log.
    bool ignoredLogged = false;
    const auto* cleans = session.fullSession->payload_as_Cleans();
    if (cleans != nullptr && cleans->items() != nullptr)
    {
        for (const auto* item : *cleans->items())
        {
            // A missing index name is read as empty and ignored like a foreign one, not treated as
            // an error.
            const auto index = item->index() == nullptr ? std::string_view() : item->index()->string_view();
            // This test keeps a session from deleting in indices outside the agent-scoped family,
            // as validation checks only that there is at least one item.
            if (!index.empty() && isAgentScopedStateIndex(index))
            {
                indices.emplace(index);
            }
            else if (!ignoredLogged)
            {
                ignoredLogged = true;
                // The index name comes from the message and is escaped before logging; validation
                // does not check its characters.
                Log::warning(logTag(),
                             "Cleans from agent %s: ignoring index '%s' (not in the kelto-states-* family).",
                             KELTO_LOG_SITE,
                             session.agentId.c_str(),
                             escapeForLog(index).c_str());
            }
        }
    }
    // When nothing usable remains the agent still gets a 200, and the connector is not called.
    if (indices.empty())
    {
        return answer(200, answers::kNoop);
    }
    for (const auto& index : indices)
    {
        connector.deleteByQuery(index, session.agentId, m_clusterName);
    }
    // One flush after the whole loop covers the deletes of each index, and it comes before the
    // success answer.
    connector.flush();
    return answer(200, answers::kOk);
}

SessionResult SessionProcessor::executeMetadataOrGroups(const ValidatedSession& session,
                                                        indexer::IIndexerConnectorSync& connector) const
{
    // Filtered here because validation limits only the number and length of the declared indices.
    // Duplicates are kept, unlike in executeCleans.
    std::vector<std::string> kept;
    for (const auto& index : session.indices)
    {
        if (isAgentScopedStateIndex(index))
        {
            kept.push_back(index);
        }
        else
        {
            // Logged for each ignored index, which stays bounded because validation accepts at
            // most 64 of them.
            Log::warning(logTag(),
                         "Metadata/groups session from agent %s: ignoring declared index '%s' (not in the "
                         "kelto-states-* family).",
                         KELTO_LOG_SITE,
                         session.agentId.c_str(),
                         escapeForLog(index).c_str());
        }
    }
    // Returning here also avoids sending an update with an empty index list, whose reach would be
    // up to the connector.
    if (kept.empty())
    {
        return answer(200, answers::kNoop);
    }

    nlohmann::json body;
    // The two update modes pass globalVersion and so respect document versions; the check modes
    // compare values only.
    switch (static_cast<fb::SessionMode>(session.mode))
    {
        case fb::SessionMode::MetadataUpdate:
            body = querybuilder::buildMetadataUpdateQuery(session.agentId,
                                                          session.agentName,
                                                          session.agentVersion,
                                                          session.architecture,
                                                          session.hostname,
                                                          session.osName,
                                                          session.osPlatform,
                                                          session.osType,
                                                          session.osVersion,
                                                          session.globalVersion);
            break;
        case fb::SessionMode::MetadataCheck:
            body = querybuilder::buildMetadataCheckQuery(session.agentId,
                                                         session.agentName,
                                                         session.agentVersion,
                                                         session.architecture,
                                                         session.hostname,
                                                         session.osName,
                                                         session.osPlatform,
                                                         session.osType,
                                                         session.osVersion);
            break;
        case fb::SessionMode::GroupsUpdate:
            body = querybuilder::buildGroupsUpdateQuery(session.agentId, session.groups, session.globalVersion);
            break;
        // Takes whatever mode is not named above. Validation lets a payload-less session through
        // only with modes 2 to 5, so a mode added there needs its own case here or it would run as
        // a groups check.
        default: body = querybuilder::buildGroupsCheckQuery(session.agentId, session.groups); break;
    }
    // Has to come before the request is sent: the builders select by agent id alone, and the same
    // id may exist in another cluster.
    querybuilder::addClusterScope(body, m_clusterName);
    // One request covers the kept indices, so they share the same params and, for updates, the
    // same timestamp.
    connector.executeUpdateByQuery(kept, body);
    return answer(200, answers::kOk);
}

} // namespace invsync::sync
