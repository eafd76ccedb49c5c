// MetricRegistry, the metrics of one manager by name, under the engine's and the modules'.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <metric_types/iMetric.hpp>

namespace kelto::metrics
{
// The metrics of one manager by name. A metric made while the registry is
// disabled starts disabled. Both managers keep their own interface and dump on
// top of it.
class MetricRegistry
{
public:
    // The metric under name, made as Concrete(name) when absent; onCreate runs
    // under the registry's lock for a metric just made. Throws
    // std::invalid_argument when the name holds a metric of another kind.
    template<typename Wanted, typename Concrete>
    std::shared_ptr<Wanted> getOrCreate(const std::string& name, const std::function<void()>& onCreate = {})
    {
        {
            std::shared_lock lock(m_mutex);
            if (auto found = m_metrics.find(name); found != m_metrics.end())
            {
                return asKind<Wanted>(name, found->second);
            }
        }
        // Another thread may have made it between the two locks.
        std::unique_lock lock(m_mutex);
        if (auto found = m_metrics.find(name); found != m_metrics.end())
        {
            return asKind<Wanted>(name, found->second);
        }
        auto metric = std::make_shared<Concrete>(name);
        adopt(name, metric, onCreate);
        return metric;
    }

    // Adds the metric made by make() unless the name is taken; false when taken.
    bool addIfAbsent(const std::string& name,
                     const std::function<std::shared_ptr<IMetric>()>& make,
                     const std::function<void()>& onCreate = {})
    {
        {
            std::shared_lock lock(m_mutex);
            if (m_metrics.contains(name))
            {
                return false;
            }
        }
        std::unique_lock lock(m_mutex);
        if (m_metrics.contains(name))
        {
            return false;
        }
        adopt(name, make(), onCreate);
        return true;
    }

    std::shared_ptr<IMetric> get(const std::string& name) const
    {
        std::shared_lock lock(m_mutex);
        auto found = m_metrics.find(name);
        return found == m_metrics.end() ? nullptr : found->second;
    }

    bool exists(const std::string& name) const
    {
        std::shared_lock lock(m_mutex);
        return m_metrics.contains(name);
    }

    std::vector<std::string> names() const
    {
        std::shared_lock lock(m_mutex);
        std::vector<std::string> all;
        all.reserve(m_metrics.size());
        for (const auto& [name, metric] : m_metrics)
        {
            all.push_back(name);
        }
        return all;
    }

    std::size_t size() const
    {
        std::shared_lock lock(m_mutex);
        return m_metrics.size();
    }

    void setEnabled(bool enabled)
    {
        m_enabled = enabled;
        std::shared_lock lock(m_mutex);
        for (const auto& [name, metric] : m_metrics)
        {
            enabled ? metric->enable() : metric->disable();
        }
    }

    bool enabled() const { return m_enabled; }

    // Empties the registry; onClear runs under its lock.
    void clear(const std::function<void()>& onClear = {})
    {
        std::unique_lock lock(m_mutex);
        m_metrics.clear();
        if (onClear)
        {
            onClear();
        }
    }

    // Runs read under the registry's shared lock, for state kept beside the metrics.
    template<typename Read>
    auto whileLocked(Read&& read) const
    {
        std::shared_lock lock(m_mutex);
        return read();
    }

private:
    template<typename Wanted>
    static std::shared_ptr<Wanted> asKind(const std::string& name, const std::shared_ptr<IMetric>& metric)
    {
        auto wanted = std::dynamic_pointer_cast<Wanted>(metric);
        if (!wanted)
        {
            throw std::invalid_argument("Metric '" + name + "' already exists with a different type");
        }
        return wanted;
    }

    void adopt(const std::string& name, std::shared_ptr<IMetric> metric, const std::function<void()>& onCreate)
    {
        if (!m_enabled)
        {
            metric->disable();
        }
        m_metrics.emplace(name, std::move(metric));
        if (onCreate)
        {
            onCreate();
        }
    }

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<IMetric>> m_metrics;
    std::atomic<bool> m_enabled {true};
};
} // namespace kelto::metrics
