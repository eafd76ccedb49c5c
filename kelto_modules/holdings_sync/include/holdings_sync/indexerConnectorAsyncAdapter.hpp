// The indexer library's queueing connector behind IIndexerConnectorAsync.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>
#include <search_bridge/indexerConnectorAsync.hpp>
#include <search_bridge/indexerSession.hpp>
#include <search_bridge/logFunction.hpp>

#include <holdings_sync/iIndexerConnectorAsync.hpp>

namespace invsync::indexer
{

/// The library's queueing connector behind the module's interface: plain forwarding.
class IndexerConnectorAsyncAdapter final : public IIndexerConnectorAsync
{
public:
    // Takes the library's own session type rather than IIndexerSession, so a caller that holds
    // only the interface must reach the concrete session first.
    IndexerConnectorAsyncAdapter(const nlohmann::json& config,
                                 const IndexerSession& session,
                                 const search_bridge::Logger& logger)
        : m_connector(config, session, logger)
    {
    }

    bool isAvailable() const override { return m_connector.isAvailable(); }

    // Nothing is caught here: an exception from the library reaches the caller as it was thrown,
    // not as a ConnectorError.
    void index(std::string_view id, std::string_view index, std::string_view document) override
    {
        m_connector.index(id, index, document);
    }

    void indexDataStream(std::string_view index, std::string_view document) override
    {
        m_connector.indexDataStream(index, document);
    }

    // The library calls this deleteById. Both arguments are string views, so swapping id and index
    // would still compile.
    void bulkDelete(std::string_view id, std::string_view index) override { m_connector.deleteById(id, index); }

private:
    // Held by value, so the library's connector is built and destroyed together with this adapter.
    IndexerConnectorAsync m_connector;
};

} // namespace invsync::indexer
