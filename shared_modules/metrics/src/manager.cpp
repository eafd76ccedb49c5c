#include <metrics/manager.hpp>

#include <mutex>
#include <stdexcept>

#include <metric_types/atomicCounter.hpp>
#include <metric_types/atomicGaugeInt.hpp>
#include <metric_types/atomicHistogram.hpp>
#include <metric_types/pullMetric.hpp>

namespace kelto::metrics
{
namespace
{
template<typename I>
std::shared_ptr<I> castExisting(const std::string& name, const std::shared_ptr<IMetric>& metric)
{
    auto typed = std::dynamic_pointer_cast<I>(metric);
    if (!typed)
    {
        throw std::invalid_argument("Metric '" + name + "' already exists with a different type");
    }
    return typed;
}
} // namespace

template<typename I, typename Impl>
std::shared_ptr<I> Manager::getOrCreate(const std::string& name, const std::string& description, const std::string& unit)
{
    {
        std::shared_lock lock(m_mutex);
        if (auto it = m_metrics.find(name); it != m_metrics.end())
        {
            return castExisting<I>(name, it->second);
        }
    }
    std::unique_lock lock(m_mutex);
    if (auto it = m_metrics.find(name); it != m_metrics.end())
    {
        return castExisting<I>(name, it->second);
    }
    auto metric = std::make_shared<Impl>(name);
    if (!m_enabled.load())
    {
        metric->disable();
    }
    m_metrics.emplace(name, metric);
    storeMetadata(name, description, unit);
    return metric;
}

template<typename T>
void Manager::registerPullMetricImpl(const std::string& name,
                                     std::function<T()> callback,
                                     const std::string& description,
                                     const std::string& unit)
{
    {
        std::shared_lock lock(m_mutex);
        if (m_metrics.count(name) != 0)
        {
            return;
        }
    }
    std::unique_lock lock(m_mutex);
    if (m_metrics.count(name) != 0)
    {
        return;
    }
    auto metric = std::make_shared<PullMetric<T>>(name, std::move(callback));
    if (!m_enabled.load())
    {
        metric->disable();
    }
    m_metrics.emplace(name, std::move(metric));
    storeMetadata(name, description, unit);
}

void Manager::storeMetadata(const std::string& name, const std::string& description, const std::string& unit)
{
    if (description.empty() && unit.empty())
    {
        return;
    }
    m_metadata[name] = Metadata {description, unit};
}

std::shared_ptr<ICounter>
Manager::getOrCreateCounter(const std::string& name, const std::string& description, const std::string& unit)
{
    return getOrCreate<ICounter, AtomicCounter>(name, description, unit);
}

std::shared_ptr<IGaugeInt>
Manager::getOrCreateGaugeInt(const std::string& name, const std::string& description, const std::string& unit)
{
    return getOrCreate<IGaugeInt, AtomicGaugeInt>(name, description, unit);
}

std::shared_ptr<IHistogram>
Manager::getOrCreateHistogram(const std::string& name, const std::string& description, const std::string& unit)
{
    return getOrCreate<IHistogram, AtomicHistogram>(name, description, unit);
}

void Manager::registerPullMetric(const std::string& name,
                                 std::function<unsigned long()> callback,
                                 const std::string& description,
                                 const std::string& unit)
{
    registerPullMetricImpl<unsigned long>(name, std::move(callback), description, unit);
}

void Manager::registerPullMetricDouble(const std::string& name,
                                       std::function<double()> callback,
                                       const std::string& description,
                                       const std::string& unit)
{
    registerPullMetricImpl<double>(name, std::move(callback), description, unit);
}

std::shared_ptr<IMetric> Manager::get(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    auto it = m_metrics.find(name);
    return it == m_metrics.end() ? nullptr : it->second;
}

IManager::Metadata Manager::getMetadata(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    auto it = m_metadata.find(name);
    return it == m_metadata.end() ? Metadata {} : it->second;
}

bool Manager::exists(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    return m_metrics.count(name) != 0;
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

size_t Manager::count() const
{
    std::shared_lock lock(m_mutex);
    return m_metrics.size();
}

void Manager::enableAll()
{
    m_enabled.store(true);
    std::shared_lock lock(m_mutex);
    for (const auto& [name, metric] : m_metrics)
    {
        metric->enable();
    }
}

void Manager::disableAll()
{
    m_enabled.store(false);
    std::shared_lock lock(m_mutex);
    for (const auto& [name, metric] : m_metrics)
    {
        metric->disable();
    }
}

bool Manager::isEnabled() const
{
    return m_enabled.load();
}

void Manager::clear()
{
    std::unique_lock lock(m_mutex);
    m_metrics.clear();
    m_metadata.clear();
}

} // namespace kelto::metrics
