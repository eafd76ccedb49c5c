// AtomicGaugeInt, the lock-free integer gauge metric of the engine and the modules.
#pragma once

#include <metric_types/metricBase.hpp>

namespace kelto::metrics
{

class AtomicGaugeInt final : public MetricBase<IGaugeInt, MetricType::GaugeInt>
{
public:
    using MetricBase::MetricBase;

    void set(int64_t v) override
    {
        if (isEnabled())
        {
            m_value.store(v, std::memory_order_relaxed);
        }
    }
    // Atomic integer arithmetic wraps in two's complement.
    void add(int64_t d) override
    {
        if (isEnabled())
        {
            m_value.fetch_add(d, std::memory_order_relaxed);
        }
    }
    void sub(int64_t d) override
    {
        if (isEnabled())
        {
            m_value.fetch_sub(d, std::memory_order_relaxed);
        }
    }
    int64_t get() const override { return m_value.load(std::memory_order_relaxed); }
    void reset() override { m_value.store(0, std::memory_order_relaxed); }
    double value() const override { return isEnabled() ? static_cast<double>(get()) : 0.0; }

private:
    std::atomic<int64_t> m_value {0};
};

} // namespace kelto::metrics
