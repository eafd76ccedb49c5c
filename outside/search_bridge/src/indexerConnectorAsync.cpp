#include <search_bridge/indexerConnectorAsync.hpp>

#include <base/utils/stringUtils.hpp>

#include "connectorCore.hpp"

IndexerConnectorAsync::IndexerConnectorAsync(const nlohmann::json& config, const search_bridge::Logger& logger)
    : m_core(std::make_unique<search_bridge::ConnectorCore>(search_bridge::parseSettings(config), logger))
{
}

IndexerConnectorAsync::~IndexerConnectorAsync() = default;

void IndexerConnectorAsync::indexDataStream(std::string_view index, std::string_view id, std::string_view data)
{
    if (index.empty())
    {
        throw IndexerConnectorException("Index name cannot be empty");
    }
    // They go into the action line, which a bad byte would make the indexer refuse whole.
    if (!base::utils::isValidUtf8(index) || !base::utils::isValidUtf8(id))
    {
        throw IndexerConnectorException("Index name and document id must be UTF-8");
    }
    if (data.empty())
    {
        throw IndexerConnectorException("Empty document for index '" + std::string(index) + "' refused");
    }
    m_core->queue.push({std::string(index), std::string(id), std::string(data)});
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
