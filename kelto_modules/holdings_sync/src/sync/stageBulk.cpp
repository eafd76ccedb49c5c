// The staging of a session's data as bulk index and delete operations, with skips logged.
#include <holdings_sync/sessionProcessor.hpp>

#include <array>
#include <optional>

#include <text/utf8.hpp>
#include <holdings_sync/documentPolicy.hpp>
#include <holdings_sync/logEscape.hpp>
#include <holdings_sync/stateIndices.hpp>
#include <holdings_sync/syncSchema_generated.h>
#include <json_nesting/jsonNesting.hpp>

#include "sync/answers.hpp"
#include "sync/logTag.hpp"

namespace invsync::sync
{

namespace fb = Kelto::SyncSchema;

namespace
{
// Turns one session's data values into bulk index and delete operations on the connector, which
// the pipeline flushes later. The whole session is refused with 400 if a value has an unknown
// operation; after that, a bad entry is skipped on its own. Entries pass agentMayWrite and
// documentIdOf, and an upsert also passes upsertText, which lays the session's identity over the
// body. SkipLog is shared by these checks and keeps the counts for the closing warning and the
// metrics. Nothing here flushes, so a staged result means queued in the connector, not yet
// written.
constexpr size_t kMaxDocumentIdBytes = 512;
// Applied before parsing, because dumping a JSON tree recurses once per level and an unbounded
// depth could exhaust the stack.
constexpr size_t kMaxNesting = 256;

// One warning per reason and session; the rest are only counted.
enum Skip : size_t
{
    ForeignIndex,
    VulnerabilitiesWrite,
    MissingId,
    IdNotUtf8,
    IdTooLong,
    MissingData,
    TooDeep,
    NotAnObject,
    DottedKeltoName,
    NotSerializable,
    // Not a reason but the number of them: it sizes m_logged in SkipLog, so new reasons go above
    // it.
    SkipReasons
};

std::string_view view(const flatbuffers::String* text)
{
    // An absent field and an empty one both come back empty, so callers need a single check.
    return text == nullptr ? std::string_view() : text->string_view();
}

// Merged into every upserted document: the agent's identity wins over what it sent.
nlohmann::json reservedFields(const ValidatedSession& session)
{
    // Used as a JSON merge patch, which merges nested objects member by member. A body with
    // kelto.agent.id "9" and kelto.agent.note "x" gets the session's id and keeps its note.
    nlohmann::json patch;
    auto& agent = patch["kelto"]["agent"];
    agent["id"] = session.agentId;
    agent["name"] = session.agentName;
    agent["version"] = session.agentVersion;
    agent["groups"] = session.groups;
    agent["host"]["architecture"] = session.architecture;
    agent["host"]["hostname"] = session.hostname;
    agent["host"]["os"]["name"] = session.osName;
    agent["host"]["os"]["platform"] = session.osPlatform;
    agent["host"]["os"]["type"] = session.osType;
    agent["host"]["os"]["version"] = session.osVersion;
    patch["kelto"]["cluster"]["name"] = session.clusterName;
    return patch;
}

class SkipLog
{
public:
    explicit SkipLog(const std::string& agentId)
        : m_agentId(agentId)
    {
    }

    // Counts the skip; true when its warning is to be logged now.
    bool first(Skip reason)
    {
        // Counts every skip, while suppressed counts those whose reason was already logged. Five
        // missing ids and two over-long ones give skipped 7 and suppressed 5.
        ++skipped;
        if (m_logged[reason])
        {
            ++suppressed;
            return false;
        }
        m_logged[reason] = true;
        return true;
    }

    const char* agent() const { return m_agentId.c_str(); }

    size_t skipped {0};
    size_t suppressed {0};

private:
    // Held by reference, so the session's agentId must outlive the log; stageBulk keeps both
    // within one call.
    const std::string& m_agentId;
    std::array<bool, SkipReasons> m_logged {};
};
} // namespace

bool hasInvalidOperation(const ValidatedSession& session)
{
    const auto* data = session.fullSession == nullptr ? nullptr : session.fullSession->payload_as_SyncData();
    const auto* values = data == nullptr ? nullptr : data->values();
    if (values != nullptr)
    {
        for (const auto* value : *values)
        {
            // Relies on Delete being the highest known operation: one added after it in the schema
            // is refused until this test changes. A received enum field can hold a number with no
            // enumerator, hence the comparison of raw bytes.
            if (static_cast<uint8_t>(value->operation()) > static_cast<uint8_t>(fb::Operation::Delete))
            {
                return true;
            }
        }
    }
    return false;
}

namespace
{
// False, with the skip logged, for an index an agent may not write.
bool agentMayWrite(std::string_view index, SkipLog& skips)
{
    // The index name comes from the agent, hence the lookup in a fixed list and the escaping
    // before it is logged.
    if (index.empty() || !isAgentScopedStateIndex(index))
    {
        if (skips.first(ForeignIndex))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: index '%s' does not belong to the kelto-states-* "
                         "family.",
                         KELTO_LOG_SITE,
                         skips.agent(),
                         escapeForLog(index).c_str());
        }
        return false;
    }
    // This index is on the agent-scoped list, so the check above lets it through and it needs its
    // own refusal. The operation is not looked at, so delete entries for it are refused too.
    if (index == kVulnerabilitiesIndex)
    {
        if (skips.first(VulnerabilitiesWrite))
        {
            Log::warning(logTag(),
                         "Rejecting agent write to '%s' (agent %s): agents may clean it, never write it.",
                         KELTO_LOG_SITE,
                         kVulnerabilitiesIndex.data(),
                         skips.agent());
        }
        return false;
    }
    return true;
}

// The entry's document id under the agent's prefix; false, with the skip logged, when it has none the
// indexer takes.
bool documentIdOf(const fb::DataValue& value, const std::string& idPrefix, SkipLog& skips, std::string& documentId)
{
    const auto id = view(value.id());
    if (id.empty())
    {
        if (skips.first(MissingId))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue is missing the required 'id' field.",
                         KELTO_LOG_SITE,
                         skips.agent());
        }
        return false;
    }
    // The connector refuses such an id and would fail the whole staged batch of other agents.
    if (!base::utils::isValidUtf8(id))
    {
        if (skips.first(IdNotUtf8))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue 'id' is not valid UTF-8.",
                         KELTO_LOG_SITE,
                         skips.agent());
        }
        return false;
    }
    // The prefix counts toward the limit. Cluster "prod" and agent "001" give "prod_001_", 9
    // bytes, which leaves 503 for the agent's own id. After a false return the string may hold an
    // earlier entry's id or an over-long one, so the caller must not use it.
    documentId.assign(idPrefix).append(id);
    if (documentId.size() > kMaxDocumentIdBytes)
    {
        if (skips.first(IdTooLong))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: its _id is %zu bytes, over the indexer's %zu-byte "
                         "limit.",
                         KELTO_LOG_SITE,
                         skips.agent(),
                         documentId.size(),
                         kMaxDocumentIdBytes);
        }
        return false;
    }
    return true;
}

// The upserted document's text, the agent's identity merged in; nothing, with the skip logged, for a
// body that is not one JSON object the indexer may take.
std::optional<std::string> upsertText(const fb::DataValue& value, const nlohmann::json& patch, SkipLog& skips)
{
    const auto* body = value.data();
    if (body == nullptr)
    {
        if (skips.first(MissingData))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue is missing the 'data' field for Upsert.",
                         KELTO_LOG_SITE,
                         skips.agent());
        }
        return std::nullopt;
    }
    // A view into the flatbuffer, not a copy, so it is valid only while the session's buffer
    // lives.
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!json_nesting::nestsWithin(text, kMaxNesting))
    {
        if (skips.first(TooDeep))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue body nests deeper than %zu levels.",
                         KELTO_LOG_SITE,
                         skips.agent(),
                         kMaxNesting);
        }
        return std::nullopt;
    }
    // The last two arguments turn off exceptions and comment support: malformed text gives a
    // discarded value, which is handled together with the non-object case.
    auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (document.is_discarded() || !document.is_object())
    {
        if (skips.first(NotAnObject))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue body is not a JSON object.",
                         KELTO_LOG_SITE,
                         skips.agent());
        }
        return std::nullopt;
    }
    // A literal member named "kelto.agent.id" is a different key from the nested kelto object, so
    // the merge below would leave it standing beside the session's identity.
    if (common::dottedNameReachesKelto(document))
    {
        if (skips.first(DottedKeltoName))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue body has a dotted member name that would "
                         "expand into the kelto.* fields.",
                         KELTO_LOG_SITE,
                         skips.agent());
        }
        return std::nullopt;
    }
    // dump throws on strings that are not valid UTF-8. The parser already refused those in the
    // body, but the patch adds session strings, such as hostname, that this parse never saw.
    // Catching here skips the entry and lets the session go on.
    try
    {
        document.merge_patch(patch);
        return document.dump();
    }
    catch (const std::exception& e)
    {
        if (skips.first(NotSerializable))
        {
            Log::warning(logTag(),
                         "Skipping bulk entry for agent %s: DataValue body cannot be serialized: %s.",
                         KELTO_LOG_SITE,
                         skips.agent(),
                         e.what());
        }
        return std::nullopt;
    }
}
} // namespace

SessionResult SessionProcessor::stageBulk(const ValidatedSession& session,
                                          indexer::IIndexerConnectorSync& connector) const
{
    // Looks at all values before anything is staged, so a 400 leaves no part of the session in the
    // connector.
    if (hasInvalidOperation(session))
    {
        return SessionResult {400, answers::kInvalidOperation, false};
    }
    const auto* data = session.fullSession->payload_as_SyncData();
    const auto* values = data == nullptr ? nullptr : data->values();

    const auto patch = reservedFields(session);
    // With the agent id in the prefix, equal ids sent by two agents become different documents.
    const std::string idPrefix = session.clusterName + "_" + session.agentId + "_";
    SkipLog skips(session.agentId);
    size_t staged = 0;
    uint64_t bytes = 0;
    std::string documentId;

    const auto count = values == nullptr ? 0U : values->size();
    for (flatbuffers::uoffset_t i = 0; i < count; ++i)
    {
        const auto* value = values->Get(i);
        const auto index = view(value->index());
        if (!agentMayWrite(index, skips) || !documentIdOf(*value, idPrefix, skips, documentId))
        {
            continue;
        }
        // A delete needs neither body nor patch, and adds nothing to the byte count.
        if (value->operation() == fb::Operation::Delete)
        {
            connector.bulkDelete(documentId, index);
            ++staged;
            continue;
        }
        const auto serialized = upsertText(*value, patch, skips);
        if (!serialized)
        {
            continue;
        }
        bytes += serialized->size();
        // A nonzero version is passed on as text; zero means the overload without a version.
        if (value->version() != 0)
        {
            connector.bulkIndex(documentId, index, *serialized, std::to_string(value->version()));
        }
        else
        {
            connector.bulkIndex(documentId, index, *serialized);
        }
        // Must grow by one for each connector call, deletes included: the pipeline uses this
        // number to map refused bulk positions back to sessions, and a wrong count would blame
        // another session.
        ++staged;
    }

    // Stays silent when no reason occurred twice, since the warnings above then cover every skip.
    if (skips.suppressed != 0)
    {
        Log::warning(logTag(),
                     "Skipped %zu more bulk entr%s of agent %s in this session, for the reasons logged above.",
                     KELTO_LOG_SITE,
                     skips.suppressed,
                     skips.suppressed == 1 ? "y" : "ies",
                     skips.agent());
    }
    // One pointer is tested on behalf of all three counters, so they have to be set together.
    if (m_docsIndexed)
    {
        m_docsIndexed->add(staged);
        m_docsSkipped->add(skips.skipped);
        m_bytesIngested->add(bytes);
    }
    if (staged != 0)
    {
        return SessionResult {200, answers::kOk, true, staged};
    }
    Log::warning(logTag(),
                 "Session from agent %s staged nothing (%zu document(s) skipped); answering no-op.",
                 KELTO_LOG_SITE,
                 skips.agent(),
                 skips.skipped);
    // Staged is false here, so the pipeline answers at once and does not wait for a flush.
    return SessionResult {200, answers::kNoop, false};
}

} // namespace invsync::sync
