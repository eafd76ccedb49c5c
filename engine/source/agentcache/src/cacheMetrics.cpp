// The "agent.cache.entries" pull metric, reading the cache through a weak pointer.
#include <agentcache/cacheMetrics.hpp>

#include <agentcache/agentMetadataCache.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

namespace agentcache
{
// The registered callback does not own the cache: each read locks the weak pointer, which holds
// the cache just for that size() call, so the cache can be destroyed while the metric stays
// registered.
void registerCacheMetrics(const std::shared_ptr<AgentMetadataCache>& cache)
{
    auto& metrics = *base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
    metrics.registerPullMetric("agent.cache.entries",
                               std::function<uint64_t()>(
                                   [weak = std::weak_ptr(cache)]() -> uint64_t
                                   {
                                       const auto live = weak.lock();
                                       return live ? live->size() : 0;
                                   }));
}
} // namespace agentcache
