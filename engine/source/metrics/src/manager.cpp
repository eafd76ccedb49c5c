/*
 * Binds each metric name to one shared object until clear(). A lookup runs under a shared lock
 * and, on a miss, is repeated under an exclusive lock before anything is inserted. Switching on or
 * off writes the manager's flag first and then walks the map, which together with the flag check
 * at creation leaves no metric out.
 */
#include <fastmetrics/manager.hpp>

#include <mutex>
#include <stdexcept>

#include <metric_types/atomicCounter.hpp>
#include <metric_types/atomicGaugeInt.hpp>
#include <metric_types/pullMetric.hpp>

namespace fastmetrics
{
using kelto::metrics::AtomicCounter;
using kelto::metrics::AtomicGaugeInt;
using kelto::metrics::PullMetric;

namespace
{
// A failed cast throws instead of giving null, so callers of getOrCreate need no null check.
template<typename Wanted>
std::shared_ptr<Wanted> asKind(const std::string& name, const std::shared_ptr<IMetric>& metric)
{
    auto wanted = std::dynamic_pointer_cast<Wanted>(metric);
    if (!wanted)
    {
        throw std::invalid_argument("Metric '" + name + "' already exists with a different type");
    }
    return wanted;
}
} // namespace

template<typename Wanted, typename Concrete>
std::shared_ptr<Wanted> Manager::getOrCreate(const std::string& name)
{
    {
        // Names already present are served in parallel. A std::shared_mutex cannot be upgraded, so
        // this lock ends with the block before the exclusive one is taken.
        std::shared_lock lock(m_mutex);
        if (auto found = m_metrics.find(name); found != m_metrics.end())
        {
            return asKind<Wanted>(name, found->second);
        }
    }
    // Another thread may have created it between the two locks.
    std::unique_lock lock(m_mutex);
    if (auto found = m_metrics.find(name); found != m_metrics.end())
    {
        return asKind<Wanted>(name, found->second);
    }
    auto metric = std::make_shared<Concrete>(name);
    // Checked under the exclusive lock: disable() sets the flag before it locks, so this metric
    // either sees false here or is already in the map when disable() walks it.
    if (!m_enabled)
    {
        metric->disable();
    }
    m_metrics.emplace(name, metric);
    return metric;
}

std::shared_ptr<ICounter> Manager::getCounter(const std::string& name)
{
    return getOrCreate<ICounter, AtomicCounter>(name);
}

std::shared_ptr<IGaugeInt> Manager::getGaugeInt(const std::string& name)
{
    return getOrCreate<IGaugeInt, AtomicGaugeInt>(name);
}

// The first registration wins: if the name is taken, by whatever kind, the call returns silently
// and valueFn is not moved from.
template<typename Value>
void Manager::registerPull(const std::string& name, std::function<Value()>&& valueFn)
{
    {
        std::shared_lock lock(m_mutex);
        if (m_metrics.contains(name))
        {
            return;
        }
    }
    std::unique_lock lock(m_mutex);
    if (m_metrics.contains(name))
    {
        return;
    }
    auto metric = std::make_shared<PullMetric<Value>>(name, std::move(valueFn));
    if (!m_enabled)
    {
        metric->disable();
    }
    m_metrics.emplace(name, std::move(metric));
}

void Manager::registerPullMetric(const std::string& name, std::function<uint64_t()>&& valueFn)
{
    registerPull<uint64_t>(name, std::move(valueFn));
}

void Manager::registerPullMetric(const std::string& name, std::function<double()>&& valueFn)
{
    registerPull<double>(name, std::move(valueFn));
}

// Gives null for an unknown name.
std::shared_ptr<IMetric> Manager::getMetric(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    auto found = m_metrics.find(name);
    return found == m_metrics.end() ? nullptr : found->second;
}

bool Manager::exists(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    return m_metrics.contains(name);
}

std::vector<std::string> Manager::getAllNames() const
{
    std::shared_lock lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_metrics.size());
    for (const auto& [name, metric] : m_metrics)
    {
        names.push_back(name);
    }
    return names;
}

std::size_t Manager::size() const
{
    std::shared_lock lock(m_mutex);
    return m_metrics.size();
}

void Manager::enable()
{
    m_enabled = true;
    // A shared lock is enough, as the walk changes the metrics and not the map.
    std::shared_lock lock(m_mutex);
    for (const auto& [name, metric] : m_metrics)
    {
        metric->enable();
    }
}

void Manager::disable()
{
    m_enabled = false;
    std::shared_lock lock(m_mutex);
    for (const auto& [name, metric] : m_metrics)
    {
        metric->disable();
    }
}

bool Manager::isEnabled() const
{
    return m_enabled;
}

// Shared pointers already handed out stay valid, but the same name requested later gets a new
// object. The enabled flag is kept.
void Manager::clear()
{
    std::unique_lock lock(m_mutex);
    m_metrics.clear();
}
} // namespace fastmetrics
