// Asks the indexer whether a catalogue consumer is ready to be synced, also inside
// a point in time, and logs why not.
#include <kiconnector/kindexerConnector.hpp>

#include <base/logging.hpp>
#include <kiconnector/iindexerConnectorAsync.hpp>
#include <kiconnector/searchResults.hpp>

#include "indices.hpp"
#include "pitGuard.hpp"

namespace kiconnector
{
namespace
{
// Matches a document by its _id; "values" is built as an explicit array so that it stays a list
// for the single id: "a" gives {"ids":{"values":["a"]}}.
nlohmann::json idsQuery(std::string_view id)
{
    return {{"ids", {{"values", nlohmann::json::array({std::string(id)})}}}};
}

nlohmann::json sourceFilter(const std::vector<std::string>& includes)
{
    return {{"includes", includes}, {"excludes", nlohmann::json::array()}};
}

// "_source" of the first hit, or null when the hits are not as expected.
const nlohmann::json* firstSource(const nlohmann::json& hits)
{
    // find on anything but an object gives end(), so a null or array answer also ends in the
    // nullptr below.
    const auto list = hits.find("hits");
    if (list == hits.end() || !list->is_array() || list->empty())
    {
        return nullptr;
    }
    const auto& first = list->front();
    if (!first.is_object() || first.empty())
    {
        return nullptr;
    }
    const auto source = first.find("_source");
    // The pointer leads into the caller's hits and is good only while that value lives unchanged.
    return source == first.end() ? nullptr : &*source;
}

// The text of "status", or null when the source is no object or the field is absent or not a
// string. It points into source, like the result of firstSource.
const std::string* statusOf(const nlohmann::json& source)
{
    if (!source.is_object())
    {
        return nullptr;
    }
    const auto status = source.find("status");
    return status != source.end() && status->is_string() ? &status->get_ref<const std::string&>() : nullptr;
}
} // namespace

// Ready means a status of "ready" and a local_offset other than 0. A missing index, document or
// field is answered with false and a debug line, while search failures other than a 404 are
// thrown, so the caller can tell "not yet" from "could not ask".
bool KIndexerConnector::isConsumerReadyForSync(std::string_view consumer)
{
    // Shared, so queries can run side by side; taken before m_connector is tested and held through
    // the search that uses it.
    std::shared_lock lock(m_mutex);
    if (!m_connector)
    {
        LOG_DEBUG("[indexer-connector] IndexerConnectorAsync not initialized, consumer '{}' not ready", consumer);
        return false;
    }
    // Declared outside the try because source, status and offset below all point into it.
    nlohmann::json hits;
    try
    {
        hits = m_connector->search(indices::kConsumers, 1, idsQuery(consumer), sourceFilter({"status", "local_offset"}));
    }
    catch (const IndexerConnectorException& e)
    {
        // A 404 says the consumers index does not exist, which is an ordinary "not ready"; other
        // statuses go on to the caller.
        if (e.httpStatus() != 404)
        {
            throw;
        }
        LOG_DEBUG("[indexer-connector] Index '{}' not found, consumer '{}' not ready", indices::kConsumers, consumer);
        return false;
    }
    // Asked before the hit is looked at, so that an absent document is logged apart from a
    // malformed one.
    if (getTotalHits(hits) == 0)
    {
        LOG_DEBUG("[indexer-connector] Consumer document '{}' not found", consumer);
        return false;
    }
    const auto* source = firstSource(hits);
    if (source == nullptr)
    {
        LOG_DEBUG("[indexer-connector] Invalid consumer hit for '{}'", consumer);
        return false;
    }
    const auto* status = statusOf(*source);
    if (status == nullptr)
    {
        LOG_DEBUG("[indexer-connector] Consumer '{}' missing 'status' field", consumer);
        return false;
    }
    if (*status != "ready")
    {
        LOG_DEBUG("[indexer-connector] Consumer '{}' is not ready (status: {})", consumer, *status);
        return false;
    }
    const auto offset = source->find("local_offset");
    if (offset == source->end() || !offset->is_number())
    {
        LOG_DEBUG("[indexer-connector] Consumer '{}' missing or non-numeric 'local_offset' field", consumer);
        return false;
    }
    // A fractional offset is cut toward zero before the test: 12.7 counts as 12, and 0.5 becomes
    // 0, which is not ready.
    const int64_t value = offset->is_number_float() ? static_cast<int64_t>(offset->get<double>())
                                                    : offset->get<int64_t>();
    if (value == 0)
    {
        LOG_DEBUG("[indexer-connector] Consumer '{}' has local_offset=0, data not yet available", consumer);
        return false;
    }
    LOG_DEBUG("[indexer-connector] Consumer '{}' is ready for sync (ready, local_offset={})", consumer, value);
    return true;
}

// Repeats the status check within the point in time, so the answer fits the same snapshot as other
// reads made through that pit. It is stricter than isConsumerReadyForSync: a missing document,
// source or status throws, and false is left for a status other than "ready". It does not look at
// local_offset, and takes no lock, so the caller must keep the connector alive during the call.
bool validateConsumerReadyInPit(IIndexerConnectorAsync& connector, const PointInTime& pit, std::string_view consumer)
{
    // One document is wanted, so there is no search-after value; a failure of the search, a 404
    // included, passes through.
    const auto hits = connector.search(
        pit, 1, idsQuery(consumer), nlohmann::json::parse(kPitSort), std::nullopt, sourceFilter({"status"}));
    if (getTotalHits(hits) == 0)
    {
        throw IndexerConnectorException("Consumer document not found in PIT: " + std::string(consumer));
    }
    const auto* source = firstSource(hits);
    if (source == nullptr)
    {
        throw IndexerConnectorException("Invalid consumer hit in PIT for: " + std::string(consumer));
    }
    const auto* status = statusOf(*source);
    if (status == nullptr)
    {
        throw IndexerConnectorException("Consumer document missing 'status' in PIT for: " + std::string(consumer));
    }
    if (*status != "ready")
    {
        LOG_DEBUG("[indexer-connector] Consumer '{}' is not ready (status: {}), returning nullopt", consumer, *status);
        return false;
    }
    LOG_DEBUG("[indexer-connector] Consumer '{}' PIT check: ready", consumer);
    return true;
}
} // namespace kiconnector
