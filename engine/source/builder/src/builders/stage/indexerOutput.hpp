// Declares the indexer output builders for the stage registration.
#pragma once
#include <memory>

#include <kiconnector/ikindexerConnector.hpp>

#include "builders/stage/notIndexedLogThrottle.hpp"
#include "builders/types.hpp"

namespace builder::builders
{
// "kelto-indexer": {"index": template}, sent through the connector; the clock
// paces the warnings about events that cannot be indexed.
StageBuilder getIndexerOutputBuilder(const std::weak_ptr<kiconnector::IKIndexerConnector>& connector,
                                     portald::common::SteadyClock clock = portald::common::steadyNowNs);

// Resolves the index name per event from its ${field} placeholders. A trace
// build checks the name but never indexes: test events stay out of production indices.
base::FormulaPtr indexerOutputBuilder(const json::Json& definition,
                                      const BuildCtxPtr& buildCtx,
                                      const std::weak_ptr<kiconnector::IKIndexerConnector>& connector,
                                      portald::common::SteadyClock clock = portald::common::steadyNowNs);
} // namespace builder::builders
