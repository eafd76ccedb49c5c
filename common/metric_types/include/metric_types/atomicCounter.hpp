// AtomicCounter, the lock-free counter metric of the engine and the modules.
#pragma once

#include <metric_types/metricBase.hpp>

namespace kelto::metrics
{

// Counts up with relaxed atomic additions that are dropped while the counter is disabled, when get
// still reads the stored total but value gives 0.0.
class AtomicCounter final : public MetricBase<ICounter, MetricType::Counter>
{
public:
    using MetricBase::MetricBase;

    void add(uint64_t n) override
    {
        if (isEnabled())
        {
            // Unsigned, so a total past the 64-bit maximum wraps to zero.
            m_value.fetch_add(n, std::memory_order_relaxed);
        }
    }
    uint64_t get() const override { return m_value.load(std::memory_order_relaxed); }
    void reset() override { m_value.store(0, std::memory_order_relaxed); }
    double value() const override { return isEnabled() ? static_cast<double>(get()) : 0.0; }

private:
    std::atomic<uint64_t> m_value {0};
};

} // namespace kelto::metrics
