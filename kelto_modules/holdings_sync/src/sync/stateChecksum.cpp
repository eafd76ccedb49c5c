// The state checksum: an agent's documents paged by hash and compared with its claim.
#include <holdings_sync/sessionProcessor.hpp>

#include <stdexcept>

#include <text/hex.hpp>
#include <holdings_sync/logEscape.hpp>
#include <holdings_sync/queryBuilder.hpp>
#include <holdings_sync/syncSchema_generated.h>

#include "sync/answers.hpp"
#include "sync/hashData.hpp"
#include "sync/logTag.hpp"

namespace invsync::sync
{

namespace
{
using nlohmann::json;

// Recomputes an agent's checksum for one index from the stored documents and compares it with the
// agent's claim. executeChecksum walks the documents in ascending order of hash, page by page,
// joins the hashes into one string and takes its SHA-1. The last hash of a page is the cursor for
// the next one; since several documents can share a hash, countWithHash tells how many the cursor
// would jump over. A match answers 200 and a mismatch 409.
constexpr const char* kHashField = "checksum.hash.sha1";

json agentQuery(const std::string& agentId, const std::string& clusterName)
{
    json request;
    // must stays an array so that countWithHash can push a further term onto it.
    request["query"]["bool"]["must"] = json::array({json {{"term", json {{"kelto.agent.id", agentId}}}}});
    querybuilder::addClusterScope(request, clusterName);
    return request;
}

json pageRequest(const json& query, uint64_t pageSize, const std::string& lastSortValue)
{
    json request = query;
    request["_source"] = json::array({kHashField});
    request["sort"] = json::array({json {{kHashField, "asc"}}});
    request["size"] = pageSize;
    // An empty cursor stands for the first page, which starts at the lowest hash.
    if (!lastSortValue.empty())
    {
        request["search_after"] = json::array({lastSortValue});
    }
    return request;
}

bool isEmptyValue(const json& value)
{
    // A scalar does not count as empty, whatever its value.
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// The documents of the agent whose hash is the given one: the page boundary may have cut through them.
uint64_t countWithHash(indexer::IIndexerConnectorSync& connector,
                       const std::string& index,
                       const json& query,
                       const std::string& hash)
{
    json request = query;
    request["query"]["bool"]["must"].push_back(json {{"term", json {{kHashField, hash}}}});
    // Only the total is wanted, so no hits are fetched. track_total_hits asks for an exact figure;
    // without it the search engine may stop counting at a threshold.
    request["size"] = 0;
    request["track_total_hits"] = true;
    const auto response = connector.executeSearchQuery(index, request);
    const json* total = nullptr;
    if (response.is_object() && response.contains("hits") && response["hits"].is_object() &&
        response["hits"].contains("total"))
    {
        total = &response["hits"]["total"];
        // The total may be a bare number or an object with a value member; both are accepted.
        if (total->is_object() && total->contains("value"))
        {
            total = &(*total)["value"];
        }
    }
    // Taking a missing total as zero would drop hashes and turn into a false mismatch, so it is an
    // error instead.
    if (total == nullptr || !total->is_number_unsigned())
    {
        throw std::runtime_error("The checksum search of index '" + index +
                                 "' answered a count of equal hashes without a total");
    }
    return total->get<uint64_t>();
}
} // namespace

SessionResult SessionProcessor::executeChecksum(const ValidatedSession& session,
                                                indexer::IIndexerConnectorSync& connector) const
{
    // The caller must pass a session whose payload is a ChecksumModule.
    const auto* module = session.fullSession->payload_as_ChecksumModule();
    const std::string index = module->index() == nullptr ? std::string() : module->index()->str();
    const std::string claimed = module->checksum() == nullptr ? std::string() : module->checksum()->str();

    const auto query = agentQuery(session.agentId, m_clusterName);
    std::string joined;
    std::string lastSortValue;
    while (true)
    {
        const auto response = connector.executeSearchQuery(index, pageRequest(query, m_queryBatchSize, lastSortValue));
        if (!response.is_object() || !response.contains("hits") || !response["hits"].is_object() ||
            !response["hits"].contains("hits"))
        {
            break;
        }
        const auto& hits = response["hits"]["hits"];
        if (isEmptyValue(hits))
        {
            break;
        }

        const std::string previousSortValue = lastSortValue;
        // Hits at the end of the page that carry the page's last sort value.
        uint64_t trailing = 0;
        for (const auto& hit : hits)
        {
            if (!hit.is_object())
            {
                continue;
            }
            if (hit.contains("_source") && hit["_source"].is_object() && hit["_source"].contains("checksum") &&
                hit["_source"]["checksum"].is_object() && hit["_source"]["checksum"].contains("hash") &&
                hit["_source"]["checksum"]["hash"].contains("sha1"))
            {
                joined += hit["_source"]["checksum"]["hash"]["sha1"].get_ref<const std::string&>();
            }
            if (hit.contains("sort") && !isEmptyValue(hit["sort"]))
            {
                const auto& value = hit["sort"].at(0).get_ref<const std::string&>();
                // Length of the run of equal sort values that ends at this hit: a, b, b ends with
                // 2, and b, b, c with 1.
                trailing = value == lastSortValue ? trailing + 1 : 1;
                lastSortValue = value;
            }
        }

        const uint64_t count = hits.is_array() || hits.is_object() ? hits.size() : 1;
        // A page that is not full is the last one, so no hash can continue beyond it.
        if (count < m_queryBatchSize)
        {
            break;
        }
        // The cursor has to advance after a full page; otherwise the same request would repeat
        // forever.
        if (lastSortValue.empty() || lastSortValue == previousSortValue)
        {
            throw std::runtime_error("The checksum search of index '" + index +
                                     "' returned a full page that does not move past the previous one");
        }
        // search_after skips the documents that share the last hash and did not fit on this page.
        const auto sharing = countWithHash(connector, index, query, lastSortValue);
        // With a page size of 3 and hashes a, b, b, b, b, c, the first page holds a, b, b, so
        // trailing is 2 and sharing is 4. Two more b are appended, the next page starts at c, and
        // joined becomes abbbbc, the same as with one large page.
        for (uint64_t i = trailing; i < sharing; ++i)
        {
            joined += lastSortValue;
        }
    }

    const auto computed = base::utils::hexOf(Utils::HashData(Utils::HashData::HashType::Sha1).digest(joined));
    // Compared as text, so the claim must use the same letter case as hexOf.
    if (computed == claimed)
    {
        return SessionResult {200, answers::kOk, false};
    }
    Log::debug(logTag(),
               "Checksum mismatch for agent %s on '%s': agent claims %s, manager calculated %s.",
               KELTO_LOG_SITE,
               session.agentId.c_str(),
               index.c_str(),
               escapeForLog(claimed).c_str(),
               computed.c_str());
    return SessionResult {409, answers::kChecksumMismatch, false};
}

} // namespace invsync::sync
