// The engine's metrics registry: get-or-create of counters and gauges, pull metrics,
// and the switches that enable or disable them all.
#include <fastmetrics/manager.hpp>

#include <metric_types/atomicGaugeInt.hpp>
#include <metric_types/pullMetric.hpp>

#include "shardedCounter.hpp"

namespace fastmetrics
{
using kelto::metrics::AtomicGaugeInt;
using kelto::metrics::PullMetric;

// Each method is one call into the registry, so name lookup, kind checks and switching happen
// there. The getters name two types: the interface the caller receives and the class built when
// the name is new.
std::shared_ptr<ICounter> Manager::getCounter(const std::string& name)
{
    return m_registry.getOrCreate<ICounter, ShardedCounter>(name);
}

std::shared_ptr<IGaugeInt> Manager::getGaugeInt(const std::string& name)
{
    return m_registry.getOrCreate<IGaugeInt, AtomicGaugeInt>(name);
}

void Manager::registerPullMetric(const std::string& name, std::function<uint64_t()>&& valueFn)
{
    // The factory captures by reference, so it is valid only during this call. The callable is
    // moved from only if the factory runs, that is, when the name is free.
    m_registry.addIfAbsent(name, [&] { return std::make_shared<PullMetric<uint64_t>>(name, std::move(valueFn)); });
}

void Manager::registerPullMetric(const std::string& name, std::function<double()>&& valueFn)
{
    m_registry.addIfAbsent(name, [&] { return std::make_shared<PullMetric<double>>(name, std::move(valueFn)); });
}

std::shared_ptr<IMetric> Manager::getMetric(const std::string& name) const
{
    return m_registry.get(name);
}

bool Manager::exists(const std::string& name) const
{
    return m_registry.exists(name);
}

std::vector<std::string> Manager::getAllNames() const
{
    return m_registry.names();
}

std::size_t Manager::size() const
{
    return m_registry.size();
}

void Manager::enable()
{
    m_registry.setEnabled(true);
}

void Manager::disable()
{
    m_registry.setEnabled(false);
}

bool Manager::isEnabled() const
{
    return m_registry.enabled();
}

void Manager::clear()
{
    // Pointers already handed out keep their metrics alive, but a later get under the same name
    // builds a new one, so the two then count apart.
    m_registry.clear();
}
} // namespace fastmetrics
