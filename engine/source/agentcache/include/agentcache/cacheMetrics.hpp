// Registers the cache's size as a pull metric; called once where the engine builds the cache.
#pragma once
#include <memory>

namespace agentcache
{
class AgentMetadataCache;

// The pull metric "agent.cache.entries": the cache's size, 0 once it is released.
void registerCacheMetrics(const std::shared_ptr<AgentMetadataCache>& cache);
} // namespace agentcache
