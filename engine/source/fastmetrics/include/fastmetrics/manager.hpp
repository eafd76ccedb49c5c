// The engine's metrics registry over the shared metric registry, with sharded counters.
#pragma once
#include <fastmetrics/iManager.hpp>
#include <metric_types/metricRegistry.hpp>

namespace fastmetrics
{
// Forwards each call to one shared registry, which holds the metrics and the enabled switch; what
// this class adds is the concrete type behind each kind of metric. It takes no lock of its own, so
// calls from several threads rely on the registry's synchronisation.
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
    kelto::metrics::MetricRegistry m_registry;
};
} // namespace fastmetrics
