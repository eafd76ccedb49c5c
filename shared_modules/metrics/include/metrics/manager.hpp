// The metrics registry of manager.cpp, one per component of portald's module, the job
// registry and the inventory sync.
#pragma once

#include <unordered_map>

#include <metric_types/metricRegistry.hpp>
#include <metrics/iManager.hpp>

namespace kelto::metrics
{

/// Lookups take the shared lock, creation the exclusive one; metric updates take none.
class Manager final : public IManager
{
public:
    std::shared_ptr<ICounter>
    getOrCreateCounter(const std::string& name, const std::string& description, const std::string& unit) override;
    std::shared_ptr<IGaugeInt>
    getOrCreateGaugeInt(const std::string& name, const std::string& description, const std::string& unit) override;
    std::shared_ptr<IHistogram>
    getOrCreateHistogram(const std::string& name, const std::string& description, const std::string& unit) override;
    void registerPullMetric(const std::string& name,
                            std::function<unsigned long()> callback,
                            const std::string& description,
                            const std::string& unit) override;
    void registerPullMetricDouble(const std::string& name,
                                  std::function<double()> callback,
                                  const std::string& description,
                                  const std::string& unit) override;
    std::shared_ptr<IMetric> get(const std::string& name) const override;
    Metadata getMetadata(const std::string& name) const override;
    bool exists(const std::string& name) const override;
    std::vector<std::string> getAllNames() const override;
    size_t count() const override;
    void enableAll() override;
    void disableAll() override;
    bool isEnabled() const override;
    void clear() override;

private:
    // Stores the metadata of a metric just made; runs under the registry's lock.
    std::function<void()> metadataOf(const std::string& name, const std::string& description, const std::string& unit);

    MetricRegistry m_registry;
    // Guarded by the registry's lock.
    std::unordered_map<std::string, Metadata> m_metadata;
};

} // namespace kelto::metrics
