// The metrics registry interface that components register counters, gauges and
// histograms with; Manager implements it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <metric_types/iMetric.hpp>

namespace kelto::metrics
{

/// One registry per component. Handles stay valid after clear() and after the registry is gone.
class IManager
{
public:
    struct Metadata
    {
        std::string description;
        std::string unit;
    };

    virtual ~IManager() = default;

    /// Throws std::invalid_argument when the name holds a metric of another kind.
    virtual std::shared_ptr<ICounter>
    getOrCreateCounter(const std::string& name, const std::string& description, const std::string& unit) = 0;
    virtual std::shared_ptr<IGaugeInt>
    getOrCreateGaugeInt(const std::string& name, const std::string& description, const std::string& unit) = 0;
    virtual std::shared_ptr<IHistogram>
    getOrCreateHistogram(const std::string& name, const std::string& description, const std::string& unit) = 0;

    /// Does nothing when the name is taken; the callback runs only when the value is read.
    virtual void registerPullMetric(const std::string& name,
                                    std::function<unsigned long()> callback,
                                    const std::string& description,
                                    const std::string& unit) = 0;
    virtual void registerPullMetricDouble(const std::string& name,
                                          std::function<double()> callback,
                                          const std::string& description,
                                          const std::string& unit) = 0;

    virtual std::shared_ptr<IMetric> get(const std::string& name) const = 0;
    virtual Metadata getMetadata(const std::string& name) const = 0;
    virtual bool exists(const std::string& name) const = 0;
    /// In no defined order.
    virtual std::vector<std::string> getAllNames() const = 0;
    virtual size_t count() const = 0;
    virtual void enableAll() = 0;
    virtual void disableAll() = 0;
    virtual bool isEnabled() const = 0;
    virtual void clear() = 0;
};

} // namespace kelto::metrics
