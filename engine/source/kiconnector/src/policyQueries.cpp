// Downloads a space's content from one point in time, page by page and sorted by kind,
// and reads a policy's hash and enabled flag.
#include <kiconnector/kindexerConnector.hpp>

#include <algorithm>

#include <base/logging.hpp>
#include <kiconnector/iindexerConnectorAsync.hpp>
#include <kiconnector/searchResults.hpp>

#include "indices.hpp"
#include "pitGuard.hpp"

namespace kiconnector
{
namespace
{
// Room reserved up front is bounded: the total comes from the indexer.
constexpr uint64_t kMaxReserve = 100000;

// Each fragment must occur in the name of one index of indices::kContent. An index added there
// needs an entry here, or kindOf throws on its first hit.
const std::array<std::pair<std::string_view, ResourceType>, 5> kKinds {{{"kvdbs", ResourceType::Kvdb},
                                                                       {"decoders", ResourceType::Decoder},
                                                                       {"filters", ResourceType::Filter},
                                                                       {"integrations", ResourceType::Integration},
                                                                       {"policies", ResourceType::Policy}}};

// Matches a part of the name, so a prefix or suffix on the index does not matter:
// "kelto-threatintel-filters" gives Filter. The first matching entry wins, and an unknown name
// throws so that no document is silently lost.
ResourceType kindOf(const std::string& index)
{
    for (const auto& [fragment, kind] : kKinds)
    {
        if (index.find(fragment) != std::string::npos)
        {
            return kind;
        }
    }
    throw IndexerConnectorException("Cannot determine resource type from index name: " + index);
}

// The member at the path, or null.
const nlohmann::json* member(const nlohmann::json& value, std::initializer_list<const char*> path)
{
    // The result points into the given value and is valid only as long as that value lives. It may
    // point to a JSON null or to any other type, so callers check the type themselves.
    const nlohmann::json* current = &value;
    for (const char* key : path)
    {
        if (!current->is_object())
        {
            return nullptr;
        }
        const auto it = current->find(key);
        if (it == current->end())
        {
            return nullptr;
        }
        current = &*it;
    }
    return current;
}

// A total reported as a lower bound ("gte") is not the number of documents.
bool isTotalExact(const nlohmann::json& hits)
{
    const auto* relation = member(hits, {"total", "relation"});
    // A missing relation counts as exact. With "gte", getPolicy ignores the total when it decides
    // whether to stop and goes by page sizes alone.
    return relation == nullptr || *relation != "gte";
}

// The two JSON types are bridged through text. On failure the error carries the whole document, so
// the culprit can be found among many hits.
json::Json parseDocument(const nlohmann::json& document)
{
    const auto text = document.dump();
    try
    {
        return json::Json(std::string_view(text));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Failed to parse document JSON: '{}'. Original error: {}", text, e.what()));
    }
}

std::string multiplePolicies(std::string_view space, uint64_t count)
{
    return "Multiple policies found for space: " + std::string(space) + " (expected 1, got " + std::to_string(count)
           + ")";
}

// Moves the documents out of the caller's vector, whose entries are not to be used afterwards.
// Counting the kinds first lets each list allocate once.
PolicyResources assemble(std::vector<std::pair<ResourceType, json::Json>>& documents, json::Json policy,
                         std::string_view space)
{
    PolicyResources resources;
    const auto count = [&](ResourceType kind)
    { return std::count_if(documents.begin(), documents.end(), [kind](const auto& entry) { return entry.first == kind; }); };
    resources.kvdbs.reserve(count(ResourceType::Kvdb));
    resources.decoders.reserve(count(ResourceType::Decoder));
    resources.filters.reserve(count(ResourceType::Filter));
    resources.integrations.reserve(count(ResourceType::Integration));
    for (auto& [kind, document] : documents)
    {
        switch (kind)
        {
            case ResourceType::Kvdb: resources.kvdbs.push_back(std::move(document)); break;
            case ResourceType::Decoder: resources.decoders.push_back(std::move(document)); break;
            case ResourceType::Filter: resources.filters.push_back(std::move(document)); break;
            case ResourceType::Integration: resources.integrations.push_back(std::move(document)); break;
            // getPolicy keeps the policy apart from the documents and passes it as its own
            // argument, so there is nothing to file here.
            case ResourceType::Policy: break;
        }
    }
    // An empty policy stays empty, so a caller can still tell that the space had none; setting
    // origin_space would hide that.
    if (policy.isObject() && policy.size() > 0)
    {
        policy.setString(space, "/origin_space");
    }
    resources.policy = std::move(policy);
    return resources;
}
} // namespace

// Returns an empty optional only when the named consumer is not ready. A space without a policy is
// no error here, unlike in getPolicyHashAndEnabled, but several policies or an incomplete download
// throw.
std::optional<PolicyResources> KIndexerConnector::getPolicy(std::string_view space,
                                                            std::optional<std::string_view> consumer)
{
    // Held for the whole download, so that shutdown() cannot destroy the connector meanwhile: it
    // needs this mutex exclusively for that.
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    auto pit = connector.createPointInTime(
        withConsumers({indices::kContent.begin(), indices::kContent.end()}, consumer), kPitKeepAlive, true);
    // Declared after the lock and the point in time, so it ends before them: the deletion still
    // finds both the connector and the object alive, on every way out.
    const auto guard = makePitGuard(pit, connector);
    if (consumer && !validateConsumerReadyInPit(connector, pit, *consumer))
    {
        return std::nullopt;
    }
    const auto query = buildSpaceQuery(space);
    const auto sort = nlohmann::json::parse(kPitSort);

    std::optional<nlohmann::json> searchAfter;
    uint64_t retrieved = 0;
    uint64_t total = 0;
    bool exact = true;
    uint64_t policies = 0;
    std::vector<std::pair<ResourceType, json::Json>> documents;
    json::Json policy;
    // Captures by reference, so the message shows the counts at the moment of the throw.
    const auto endedEarly = [&]
    {
        return IndexerConnectorException(fmt::format(
            "Policy download for space '{}' ended after {} of {} documents", space, retrieved, total));
    };

    // Pages end at an empty or short page; an exact total also ends them once reached.
    while (true)
    {
        // Asked before each page: shutdown() sets the flag before it waits for the lock held here,
        // so it waits for the page in progress and not for the whole download.
        if (m_shutdown.load())
        {
            throw IndexerConnectorException("Shutdown requested during policy retrieval");
        }
        const auto response = connector.search(pit, m_maxHitsPerRequest, query, sort, searchAfter, std::nullopt);
        // No cursor yet marks the first page, whose total is the one the later pages are measured
        // against.
        if (!searchAfter)
        {
            total = getTotalHits(response);
            exact = isTotalExact(response);
            // Only the reservation is capped: a total of 250000 reserves 100000 entries, and the
            // vector grows beyond that as needed.
            documents.reserve(std::min(total, kMaxReserve));
            LOG_TRACE("[indexer-connector] Total hits to retrieve: {}", total);
        }
        const auto hits = response.find("hits");
        if (hits == response.end() || !hits->is_array() || hits->empty())
        {
            LOG_TRACE("[indexer-connector] No more hits retrieved, ending pagination");
            // An empty page before an exact total is reached means missing documents, and a
            // partial policy must not pass for a whole one. With a total of 0 the test is 0 < 0,
            // so the loop ends normally with empty resources.
            if (exact && retrieved < total)
            {
                throw endedEarly();
            }
            break;
        }
        // Counts all hits of the page, those of the consumers index included, because the total
        // covers them as well. Counting only the kept ones could leave the sum short of the total.
        retrieved += hits->size();
        for (const auto& hit : *hits)
        {
            const auto index = hit.at("_index").get<std::string>();
            // This index is in the point in time only for the readiness check. Its hits must be
            // skipped before kindOf, which knows no kind for that name and would throw.
            if (index == indices::kConsumers)
            {
                continue;
            }
            const auto source = hit.find("_source");
            // One malformed hit ends the download, since leaving it out would return incomplete
            // content unnoticed.
            if (source == hit.end() || !source->is_object())
            {
                throw std::runtime_error("Hit does not contain _source field");
            }
            const auto document = source->find("document");
            if (document == source->end())
            {
                throw std::runtime_error("Source does not contain document field");
            }
            auto parsed = parseDocument(*document);
            const auto kind = kindOf(index);
            if (kind != ResourceType::Policy)
            {
                documents.emplace_back(kind, std::move(parsed));
                continue;
            }
            // Counted rather than refused at the second one, so that the error after the loop can
            // give the full number. A later policy overwrites an earlier one, but then nothing is
            // returned.
            ++policies;
            const auto* hash = member(*source, {"space", "hash", "sha256"});
            if (hash == nullptr || !hash->is_string())
            {
                throw IndexerConnectorException("space.hash.sha256 field not found for policy");
            }
            policy = std::move(parsed);
            // The hash lies beside the document in the source, not within it, so it is copied into
            // the policy after the parsed document has been moved in.
            policy.setString(hash->get_ref<const std::string&>(), "/hash");
        }
        searchAfter = getSearchAfter(response);
        LOG_TRACE("[indexer-connector] Retrieved {} / {} hits so far", retrieved, total);
        // Saves a last, empty search: with pages of 2 and an exact total of 4, the loop ends after
        // the second page.
        if (exact && retrieved >= total)
        {
            break;
        }
        // An exact total that was reached has already ended the loop, so a short page here means
        // documents are missing: with pages of 2 and a total of 5, pages of 2 and 1 throw at 3 of
        // 5. With a lower bound, a short page is the normal end.
        if (hits->size() < m_maxHitsPerRequest)
        {
            if (exact)
            {
                throw endedEarly();
            }
            break;
        }
    }
    if (policies > 1)
    {
        throw IndexerConnectorException(multiplePolicies(space, policies));
    }
    return assemble(documents, std::move(policy), space);
}

// Returns an empty optional only when the named consumer is not ready. Otherwise exactly one match
// with all required fields is expected, and anything else throws with the space's name.
std::optional<PolicyHashStatus> KIndexerConnector::getPolicyHashAndEnabled(std::string_view space,
                                                                           std::optional<std::string_view> consumer)
{
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    const auto query = buildSpaceQuery(space);
    // The integrations and the root decoder are fetched only to see whether they are empty; their
    // contents are not returned.
    const nlohmann::json filter {
        {"includes", {"space.hash.sha256", "document.enabled", "document.integrations", "document.root_decoder"}},
        {"excludes", nlohmann::json::array()}};

    nlohmann::json response;
    // With a consumer, a point in time is needed so that its readiness and the policy come from
    // the same state. It is deleted at the end of this block, while the response lives on for the
    // checks below.
    if (consumer)
    {
        auto pit = connector.createPointInTime(
            withConsumers({std::string(indices::kPolicies)}, consumer), kPitKeepAlive, true);
        const auto guard = makePitGuard(pit, connector);
        if (!validateConsumerReadyInPit(connector, pit, *consumer))
        {
            return std::nullopt;
        }
        // One hit is enough, because the total tells whether more documents match.
        response = connector.search(pit, 1, query, nlohmann::json::parse(kPitSort), std::nullopt, filter);
    }
    else
    {
        response = connector.search(indices::kPolicies, 1, query, filter);
    }

    const std::string name(space);
    const uint64_t total = getTotalHits(response);
    if (total == 0)
    {
        throw IndexerConnectorException("No policy found for space: " + name);
    }
    if (total > 1)
    {
        throw IndexerConnectorException(multiplePolicies(space, total));
    }
    const auto hits = response.find("hits");
    // The total and the list of hits are separate parts of the response, so a total of 1 does not
    // prove that the list has an entry; front() on an empty one would be undefined.
    if (hits == response.end() || !hits->is_array() || hits->empty())
    {
        throw IndexerConnectorException("No hits returned despite total_hits > 0 for space: " + name);
    }
    const auto& hit = hits->front();
    const auto* source = member(hit, {"_source"});
    if (source == nullptr)
    {
        throw IndexerConnectorException("Hit does not contain _source field for space: " + name);
    }
    const auto* hash = member(*source, {"space", "hash", "sha256"});
    if (hash == nullptr || !hash->is_string())
    {
        throw IndexerConnectorException("space.hash.sha256 field not found for space: " + name);
    }
    const auto* enabled = member(*source, {"document", "enabled"});
    // A missing or mistyped flag is an error and not read as disabled, so a damaged document is
    // not mistaken for a policy switched off. The integrations list is held to the same rule.
    if (enabled == nullptr || !enabled->is_boolean())
    {
        throw IndexerConnectorException("document.enabled field not found or invalid for space: " + name);
    }
    const auto* integrations = member(*source, {"document", "integrations"});
    if (integrations == nullptr || !integrations->is_array())
    {
        throw IndexerConnectorException("document.integrations field not found or invalid for space: " + name);
    }
    const auto* rootDecoder = member(*source, {"document", "root_decoder"});
    // Unlike the fields above, a missing root decoder does not throw; it only makes the policy
    // count as disabled.
    const bool hasRootDecoder =
        rootDecoder != nullptr && rootDecoder->is_string() && !rootDecoder->get_ref<const std::string&>().empty();
    // The flag reported is stricter than the stored one: enabled true with one integration but an
    // empty root_decoder gives false. The hash is copied out, since the pointers lead into the
    // local response.
    return PolicyHashStatus {hash->get<std::string>(), enabled->get<bool>() && !integrations->empty() && hasRootDecoder};
}
} // namespace kiconnector
