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
// POST "/events/enriched": hands every event of the batch to the router and
// answers 200 with no body, 400 {"error","code"} for a rejected batch, 500
// when the router is gone. Keeps the router and the dumper only per request.
// Needs the metrics registry.
httpsrv::Handler pushEvent(const std::shared_ptr<router::IRouterAPI>& router,
                           const std::shared_ptr<dumper::IDumper>& dumper,
                           const std::shared_ptr<agentcache::AgentMetadataCache>& cache);
} // namespace api::event::handlers
