// MetricBase, the name, kind and enabled flag under each metric type.
#pragma once

#include <atomic>
#include <string>

#include <metric_types/iMetric.hpp>

namespace kelto::metrics
{

/// Name, kind and the enabled flag that every metric carries.
template<typename Interface, MetricType KIND>
class MetricBase : public Interface
{
public:
    explicit MetricBase(std::string name)
        : m_name(std::move(name))
    {
    }

    const std::string& name() const override { return m_name; }
    MetricType type() const override { return KIND; }
    bool isEnabled() const override { return m_enabled.load(std::memory_order_relaxed); }
    void enable() override { m_enabled.store(true, std::memory_order_relaxed); }
    void disable() override { m_enabled.store(false, std::memory_order_relaxed); }

private:
    const std::string m_name;
    std::atomic<bool> m_enabled {true};
};

} // namespace kelto::metrics
