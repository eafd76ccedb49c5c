// The engine's counter metric over a sharded count, which the workers add to for every event.
#pragma once
#include <fastmetrics/iMetric.hpp>
#include <fastmetrics/shardedCount.hpp>
#include <metric_types/metricBase.hpp>

namespace fastmetrics
{
// The engine's counters: its workers add to them for every event.
class ShardedCounter final : public kelto::metrics::MetricBase<ICounter, MetricType::Counter>
{
public:
    using MetricBase::MetricBase;

    void add(uint64_t n) override
    {
        if (isEnabled())
        {
            m_count.add(n);
        }
    }
    uint64_t get() const override { return m_count.sum(); }
    void reset() override { m_count.reset(); }
    double value() const override { return isEnabled() ? static_cast<double>(get()) : 0.0; }

private:
    ShardedCount m_count;
};
} // namespace fastmetrics
