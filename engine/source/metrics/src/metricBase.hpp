/*
 * Lets a concrete metric inherit its bookkeeping and supply only what its interface adds; the kind
 * is a template argument, so type() needs no field.
 */
#pragma once
#include <atomic>
#include <string>

#include <fastmetrics/iMetric.hpp>

namespace fastmetrics
{
// Name, kind and enabled flag shared by every metric implementation.
template<typename Interface, MetricType Kind>
class MetricBase : public Interface
{
public:
    explicit MetricBase(std::string name)
        : m_name(std::move(name))
    {
    }

    const std::string& name() const override { return m_name; }
    MetricType type() const override { return Kind; }
    bool isEnabled() const override { return m_enabled.load(std::memory_order_relaxed); }
    void enable() override { m_enabled.store(true, std::memory_order_relaxed); }
    void disable() override { m_enabled.store(false, std::memory_order_relaxed); }

private:
    std::string m_name;
    // Relaxed access suffices because the flag guards no other data.
    std::atomic<bool> m_enabled {true};
};
} // namespace fastmetrics
