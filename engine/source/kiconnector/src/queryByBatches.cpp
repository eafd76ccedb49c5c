// Runs a query in bounded pages inside a point in time, handing each document
// to a callback.
#include <kiconnector/kindexerConnector.hpp>

#include <algorithm>

#include <base/logging.hpp>
#include <kiconnector/iindexerConnectorAsync.hpp>
#include <kiconnector/searchResults.hpp>

#include "pitGuard.hpp"

namespace kiconnector
{
namespace
{
constexpr std::size_t kMaxPageSize = 1000;
} // namespace

std::optional<BatchCount> KIndexerConnector::queryByBatches(std::string_view index,
                                                            std::string_view query,
                                                            std::size_t batchSize,
                                                            const OnDocument& onDocument,
                                                            std::optional<std::string_view> sourceFilter,
                                                            std::optional<std::string_view> consumer)
{
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    if (!onDocument)
    {
        throw std::runtime_error("onDocument callback cannot be empty");
    }
    const auto parsedQuery = nlohmann::json::parse(query, nullptr, false);
    if (parsedQuery.is_discarded())
    {
        throw std::runtime_error("Invalid query JSON");
    }
    std::optional<nlohmann::json> parsedFilter;
    if (sourceFilter)
    {
        parsedFilter = nlohmann::json::parse(*sourceFilter, nullptr, false);
        if (parsedFilter->is_discarded())
        {
            throw std::runtime_error("Invalid source filter JSON");
        }
    }
    const std::size_t pageSize = std::clamp<std::size_t>(batchSize, 1, kMaxPageSize);

    auto pit = connector.createPointInTime(withConsumers({std::string(index)}, consumer), kPitKeepAlive, true);
    const auto guard = makePitGuard(pit, connector);
    if (consumer && !validateConsumerReadyInPit(connector, pit, *consumer))
    {
        return std::nullopt;
    }
    const auto sort = nlohmann::json::parse(kPitSort);

    BatchCount count;
    std::optional<nlohmann::json> searchAfter;
    while (true)
    {
        const auto response = connector.search(pit, pageSize, parsedQuery, sort, searchAfter, parsedFilter);
        const auto hits = response.find("hits");
        if (hits == response.end() || !hits->is_array() || hits->empty())
        {
            break;
        }
        for (const auto& hit : *hits)
        {
            const auto source = hit.is_object() ? hit.find("_source") : hit.end();
            if (!hit.is_object() || source == hit.end() || !source->is_object())
            {
                LOG_WARNING("[indexer-connector] Hit without _source, skipping");
                ++count.failed;
                continue;
            }
            try
            {
                auto document = *source;
                if (const auto id = hit.find("_id"); id != hit.end())
                {
                    document["_id"] = *id;
                }
                onDocument(json::Json(std::string_view(document.dump())));
                ++count.processed;
            }
            catch (const std::exception& e)
            {
                LOG_WARNING("[indexer-connector] Failed to parse/process document: {}", e.what());
                ++count.failed;
            }
        }
        if (hits->size() < pageSize)
        {
            break;
        }
        if (m_shutdown.load())
        {
            throw IndexerConnectorException(fmt::format(
                "Shutdown requested during batched query after {} processed docs", count.processed));
        }
        searchAfter = getSearchAfter(response);
        LOG_TRACE("[indexer-connector] Processed docs {}", count.processed);
    }
    return count;
}
} // namespace kiconnector
