// IndexerConnectorAsync: documents checked and queued, flushed at shutdown.
#include <search_bridge/indexerConnectorAsync.hpp>

#include <text/utf8.hpp>

#include "connectorCore.hpp"

IndexerConnectorAsync::IndexerConnectorAsync(const nlohmann::json& config, const search_bridge::Logger& logger)
    : m_core(std::make_unique<search_bridge::ConnectorCore>(search_bridge::parseSettings(config), logger))
{
}

IndexerConnectorAsync::IndexerConnectorAsync(const nlohmann::json& config, const IndexerSession& session,
                                             const search_bridge::Logger& logger)
    : m_core(std::make_unique<search_bridge::ConnectorCore>(search_bridge::parseTunables(config), logger,
                                                              session.transport()))
{
}

IndexerConnectorAsync::~IndexerConnectorAsync() = default;

void IndexerConnectorAsync::checkConfiguration(const nlohmann::json& config)
{
    search_bridge::parseSettings(config);
}

namespace
{
using search_bridge::BulkAction;

// The checks every document passes before it is queued.
void check(const search_bridge::QueuedDocument& document)
{
    if (document.index().empty())
    {
        throw IndexerConnectorException("Index name cannot be empty");
    }
    // They go into the action line, which a bad byte would make the indexer refuse whole.
    if (!document.plainAction()
        && (!base::utils::isValidUtf8(document.index()) || !base::utils::isValidUtf8(document.id())))
    {
        throw IndexerConnectorException("Index name and document id must be UTF-8");
    }
    if (document.action() != BulkAction::Delete && document.data().empty())
    {
        throw IndexerConnectorException("Empty document for index '" + search_bridge::boundedText(document.index())
                                        + "' refused");
    }
    if ((document.action() == BulkAction::Index || document.action() == BulkAction::Delete) && document.id().empty())
    {
        throw IndexerConnectorException("Document id cannot be empty");
    }
}

void push(search_bridge::ConnectorCore& core, search_bridge::QueuedDocument document)
{
    check(document);
    core.queue.push(std::move(document));
}
} // namespace

void IndexerConnectorAsync::indexDataStream(std::string_view index, std::string_view id, std::string_view data)
{
    push(*m_core, {index, id, data, BulkAction::Create});
}

bool IndexerConnectorAsync::tryIndexDataStream(std::string_view index, std::string_view id, std::string_view data)
{
    if (!m_core->queue.hasRoomFor(index.size() + id.size() + data.size()))
    {
        return false;
    }
    search_bridge::QueuedDocument document {index, id, data, BulkAction::Create};
    check(document);
    return m_core->queue.tryPush(std::move(document));
}

bool IndexerConnectorAsync::tryIndexHeld(std::string_view index,
                                         std::string_view id,
                                         std::string_view data,
                                         search_bridge::TextKeeper keeper,
                                         uint64_t bytes)
{
    if (!m_core->queue.hasRoomFor(bytes))
    {
        return false;
    }
    search_bridge::QueuedDocument document {index, id, data, keeper, bytes};
    check(document);
    if (m_core->queue.tryPush(std::move(document)))
    {
        return true;
    }
    document.leaveHold();
    return false;
}

std::shared_ptr<const search_bridge::DocumentRoom> IndexerConnectorAsync::documentRoom() const
{
    return m_core->queue.room();
}

void IndexerConnectorAsync::indexDataStream(std::string_view index, std::string_view data)
{
    push(*m_core, {index, {}, data, BulkAction::CreateWithoutId});
}

void IndexerConnectorAsync::index(std::string_view id, std::string_view index, std::string_view data)
{
    push(*m_core, {index, id, data, BulkAction::Index});
}

void IndexerConnectorAsync::deleteById(std::string_view id, std::string_view index)
{
    push(*m_core, {index, id, {}, BulkAction::Delete});
}

bool IndexerConnectorAsync::isAvailable() const
{
    return m_core->transport->anyHostAnswering();
}

uint64_t IndexerConnectorAsync::getQueueSize() const
{
    return m_core->queue.bytes();
}

uint64_t IndexerConnectorAsync::getDroppedEvents() const
{
    return m_core->counters.dropped.load(std::memory_order_relaxed);
}

uint64_t IndexerConnectorAsync::getRequeuedEvents() const
{
    return m_core->counters.requeued.load(std::memory_order_relaxed);
}

uint64_t IndexerConnectorAsync::getDeduplicatedEvents() const
{
    return m_core->counters.deduplicated.load(std::memory_order_relaxed);
}
