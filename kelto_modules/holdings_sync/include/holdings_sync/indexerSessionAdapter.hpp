// The indexer library's session behind IIndexerSession.
#pragma once

#include <nlohmann/json.hpp>
#include <search_bridge/indexerSession.hpp>
#include <search_bridge/logFunction.hpp>

#include <holdings_sync/iIndexerSession.hpp>

namespace invsync::indexer
{

/// The library's session behind the module's interface; the connector factories reach
/// the session through it.
class IndexerSessionAdapter final : public IIndexerSession
{
public:
    IndexerSessionAdapter(const nlohmann::json& config, const search_bridge::Logger& logger)
        : m_session(config, logger)
    {
    }

    const IndexerSession& session() const { return m_session; }

private:
    IndexerSession m_session;
};

} // namespace invsync::indexer
