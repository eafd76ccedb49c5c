// PullMetric, a metric whose value a callback gives when it is read.
#pragma once

#include <functional>

#include <metric_types/metricBase.hpp>

namespace kelto::metrics
{

/// Its value is the callback's answer at the moment of reading.
template<typename T>
class PullMetric final : public MetricBase<IMetric, MetricType::Pull>
{
public:
    PullMetric(std::string name, std::function<T()> callback)
        : MetricBase(std::move(name))
        , m_callback(std::move(callback))
    {
    }

    void reset() override {}

    double value() const override
    {
        if (!isEnabled() || !m_callback)
        {
            return 0.0;
        }
        try
        {
            return static_cast<double>(m_callback());
        }
        catch (...)
        {
            return 0.0;
        }
    }

private:
    const std::function<T()> m_callback;
};

} // namespace kelto::metrics
