#pragma once
#include <memory>

namespace agentcache
{
class AgentMetadataCache;

// The pull metric "agent.cache.entries": the cache's size, 0 once it is released.
void registerCacheMetrics(const std::shared_ptr<AgentMetadataCache>& cache);
} // namespace agentcache
