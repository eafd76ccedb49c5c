// The ingest handler for "/events/enriched", mounted by the engine's ingest server.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>

namespace router
{
class IRouterAPI;
} // namespace router

namespace dumper
{
class IDumper;
} // namespace dumper

namespace agentcache
{
class AgentMetadataCache;
} // namespace agentcache

namespace api::event::handlers
{
// POST "/events/enriched": hands the whole batch to the router and answers 200
// with no body once every event is queued; 400 {"error","code"} for a rejected
// batch, 503 with Retry-After when the queue has no room for it now and 413 when
// it never would (nothing of the batch queued in all three), 500 when the router
// is gone. Keeps the router and the dumper only per request. Needs the metrics
// registry.
httpsrv::Handler pushEvent(const std::shared_ptr<router::IRouterAPI>& router,
                           const std::shared_ptr<dumper::IDumper>& dumper,
                           const std::shared_ptr<agentcache::AgentMetadataCache>& cache);
} // namespace api::event::handlers
