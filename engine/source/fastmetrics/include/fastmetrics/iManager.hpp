// The interface of the engine's process-wide metrics registry: named counters, gauges and
// pull metrics that the engine's modules fetch once and keep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fastmetrics/iMetric.hpp>

namespace fastmetrics
{
// Process-wide registry of named metrics. Callers fetch a metric once and keep
// the pointer; it stays usable after clear.
class IManager
{
public:
    virtual ~IManager() = default;

    // Get or create; std::invalid_argument when the name holds another kind of metric.
    virtual std::shared_ptr<ICounter> getCounter(const std::string& name) = 0;
    virtual std::shared_ptr<IGaugeInt> getGaugeInt(const std::string& name) = 0;
    // A name already in use keeps its metric; the callable is dropped.
    virtual void registerPullMetric(const std::string& name, std::function<uint64_t()>&& valueFn) = 0;
    virtual void registerPullMetric(const std::string& name, std::function<double()>&& valueFn) = 0;

    // Empty when there is no such metric.
    virtual std::shared_ptr<IMetric> getMetric(const std::string& name) const = 0;
    virtual bool exists(const std::string& name) const = 0;
    virtual std::vector<std::string> getAllNames() const = 0;
    virtual std::size_t size() const = 0;

    // Switches every metric and decides the initial state of later ones.
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() const = 0;
    virtual void clear() = 0;
};
} // namespace fastmetrics
