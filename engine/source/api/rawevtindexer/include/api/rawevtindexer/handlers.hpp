// The raw event indexer's status handler for the engine's API server.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>

namespace raweventindexer
{
class IRawEventIndexer;
} // namespace raweventindexer

namespace api::rawevtindexer::handlers
{
// POST "/_internal/raweventindexer/status": whether raw events are indexed.
// Keeps the indexer only for the length of one request.
httpsrv::Handler getRawEventIndexerStatus(const std::shared_ptr<raweventindexer::IRawEventIndexer>& indexer);
} // namespace api::rawevtindexer::handlers
