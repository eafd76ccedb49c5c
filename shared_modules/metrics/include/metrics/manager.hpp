#pragma once

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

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
    template<typename I, typename Impl>
    std::shared_ptr<I> getOrCreate(const std::string& name, const std::string& description, const std::string& unit);
    template<typename T>
    void registerPullMetricImpl(const std::string& name,
                                std::function<T()> callback,
                                const std::string& description,
                                const std::string& unit);
    void storeMetadata(const std::string& name, const std::string& description, const std::string& unit);

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<IMetric>> m_metrics;
    std::unordered_map<std::string, Metadata> m_metadata;
    std::atomic<bool> m_enabled {true};
};

} // namespace kelto::metrics
