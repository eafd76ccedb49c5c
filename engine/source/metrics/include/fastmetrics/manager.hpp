/*
 * Keeps metrics in one map by name: counters and gauges are created on first request, pull metrics
 * are registered with a callable. A manager-wide flag decides the state in which new metrics
 * start.
 */
#pragma once
#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include <fastmetrics/iManager.hpp>

namespace fastmetrics
{
class Manager final : public IManager
{
public:
    std::shared_ptr<ICounter> getCounter(const std::string& name) override;
    std::shared_ptr<IGaugeInt> getGaugeInt(const std::string& name) override;
    void registerPullMetric(const std::string& name, std::function<uint64_t()>&& valueFn) override;
    void registerPullMetric(const std::string& name, std::function<double()>&& valueFn) override;

    std::shared_ptr<IMetric> getMetric(const std::string& name) const override;
    bool exists(const std::string& name) const override;
    std::vector<std::string> getAllNames() const override;
    std::size_t size() const override;

    void enable() override;
    void disable() override;
    bool isEnabled() const override;
    void clear() override;

private:
    template<typename Wanted, typename Concrete>
    std::shared_ptr<Wanted> getOrCreate(const std::string& name);
    template<typename Value>
    void registerPull(const std::string& name, std::function<Value()>&& valueFn);

    // Held shared for lookups and walks, exclusive for inserting and clearing.
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<IMetric>> m_metrics;
    // Read while a metric is being created, so one made after disable() starts disabled.
    std::atomic<bool> m_enabled {true};
};
} // namespace fastmetrics
