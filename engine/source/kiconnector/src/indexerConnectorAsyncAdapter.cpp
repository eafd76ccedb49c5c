// Forwards each gateway call to the indexer-connector library's connector.
#include <kiconnector/indexerConnectorAsyncAdapter.hpp>

#include <search_bridge/indexerConnectorAsync.hpp>

namespace kiconnector
{
// Takes sole ownership of the library connector. The pointer must not be null: the forwarding
// methods below dereference it without a check.
IndexerConnectorAsyncAdapter::IndexerConnectorAsyncAdapter(std::unique_ptr<IndexerConnectorAsync> connector)
    : m_connector(std::move(connector))
{
}

// Defined here, where the library's header is included, because destroying the unique_ptr's target
// needs its complete type.
IndexerConnectorAsyncAdapter::~IndexerConnectorAsyncAdapter() = default;

// False means the document was not queued; KIndexerConnector::indexInside then either reports no
// room, so that its caller waits again, or counts a refusal.
bool IndexerConnectorAsyncAdapter::tryIndexDataStream(std::string_view index,
                                                      std::string_view id,
                                                      std::string_view data)
{
    return m_connector->tryIndexDataStream(index, id, data);
}

// A false return leaves the keeper's hold with the caller, which must retry or give it back.
// KIndexerConnector passes as bytes the index name, the id and the text's own count added
// together, the same sum it asked the room about.
bool IndexerConnectorAsyncAdapter::tryIndexHeld(std::string_view index,
                                                std::string_view id,
                                                std::string_view data,
                                                search_bridge::TextKeeper keeper,
                                                uint64_t bytes)
{
    return m_connector->tryIndexHeld(index, id, data, keeper, bytes);
}

// Shared, so that a holder can go on asking the room after this connector is destroyed.
// KIndexerConnector also accepts a null room and then skips the waiting.
std::shared_ptr<const search_bridge::DocumentRoom> IndexerConnectorAsyncAdapter::documentRoom() const
{
    return m_connector->documentRoom();
}

uint64_t IndexerConnectorAsyncAdapter::getQueueSize() const
{
    return m_connector->getQueueSize();
}

// Counts only what the library dropped; KIndexerConnector::getDroppedEvents adds its own refusals
// to this number.
uint64_t IndexerConnectorAsyncAdapter::getDroppedEvents() const
{
    return m_connector->getDroppedEvents();
}

uint64_t IndexerConnectorAsyncAdapter::getRequeuedEvents() const
{
    return m_connector->getRequeuedEvents();
}

uint64_t IndexerConnectorAsyncAdapter::getDeduplicatedEvents() const
{
    return m_connector->getDeduplicatedEvents();
}

PointInTime IndexerConnectorAsyncAdapter::createPointInTime(const std::vector<std::string>& indices,
                                                            std::string_view keepAlive,
                                                            bool allowPartialCreation)
{
    return m_connector->createPointInTime(indices, keepAlive, allowPartialCreation);
}

void IndexerConnectorAsyncAdapter::deletePointInTime(const PointInTime& pit)
{
    m_connector->deletePointInTime(pit);
}

nlohmann::json IndexerConnectorAsyncAdapter::search(const PointInTime& pit,
                                                    std::size_t size,
                                                    const nlohmann::json& query,
                                                    const nlohmann::json& sort,
                                                    const std::optional<nlohmann::json>& searchAfter,
                                                    const std::optional<nlohmann::json>& source)
{
    // The library's overload takes one more optional argument, which the gateway's interface does
    // not offer, so it is left empty.
    return m_connector->search(pit, size, query, sort, searchAfter, source, std::nullopt);
}

// Searches the index directly, without a point in time, so two such calls may see different states
// of the index.
nlohmann::json IndexerConnectorAsyncAdapter::search(std::string_view index,
                                                    std::size_t size,
                                                    const nlohmann::json& query,
                                                    const std::optional<nlohmann::json>& source)
{
    return m_connector->search(index, size, query, source);
}
} // namespace kiconnector
