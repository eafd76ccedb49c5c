/*
 * Holds a callable instead of a number, and runs it on the reading thread at each read while the
 * metric is enabled.
 */
#pragma once
#include <functional>

#include "metricBase.hpp"

namespace fastmetrics
{
// Value read from a callable when asked for; a failing callable reads 0.
template<typename Value>
class PullMetric final : public MetricBase<IMetric, MetricType::Pull>
{
public:
    PullMetric(std::string name, std::function<Value()>&& valueFn)
        : MetricBase(std::move(name))
        , m_valueFn(std::move(valueFn))
    {
    }

    // Nothing accumulates here, so there is nothing to clear.
    void reset() override {}

    double value() const override
    {
        if (!isEnabled() || !m_valueFn)
        {
            return 0.0;
        }
        try
        {
            // A uint64_t above 2^53 may be rounded by this cast.
            return static_cast<double>(m_valueFn());
        }
        catch (...)
        {
            return 0.0;
        }
    }

private:
    std::function<Value()> m_valueFn;
};
} // namespace fastmetrics
