// AtomicHistogram, the lock-free histogram metric of 128 power-of-two buckets.
#pragma once

#include <array>
#include <limits>

#include <metric_types/metricBase.hpp>

namespace kelto::metrics
{

/// Four buckets per power of two, 128 in all; the last takes every value from 3758096384 up.
class AtomicHistogram final : public MetricBase<IHistogram, MetricType::Histogram>
{
public:
    static constexpr size_t BUCKETS = 128;

    using MetricBase::MetricBase;

    static size_t bucketOf(uint64_t v);
    /// The value that stands for every sample of the bucket in percentiles.
    static uint64_t representative(size_t bucket);

    void observe(uint64_t v) override;
    HistogramSnapshot snapshot() const override;
    void reset() override;
    double value() const override
    {
        return isEnabled() ? static_cast<double>(m_count.load(std::memory_order_relaxed)) : 0.0;
    }

private:
    std::array<std::atomic<uint64_t>, BUCKETS> m_buckets {};
    std::atomic<uint64_t> m_count {0};
    std::atomic<uint64_t> m_sum {0};
    std::atomic<uint64_t> m_min {std::numeric_limits<uint64_t>::max()};
    std::atomic<uint64_t> m_max {0};
};

} // namespace kelto::metrics
