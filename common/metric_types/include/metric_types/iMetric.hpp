// The metric interfaces (counter, gauges, histogram, pull), shared by the engine and modules.
#pragma once

#include <cstdint>
#include <string>

// The metric types of the engine (named fastmetrics:: there) and of the modules.
namespace kelto::metrics
{

enum class MetricType : int
{
    Counter = 0,
    GaugeInt = 1,
    Pull = 2,
    Histogram = 3
};

// Every metric; updates and reads never lock.
class IMetric
{
public:
    virtual ~IMetric() = default;
    virtual const std::string& name() const = 0;
    virtual MetricType type() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void reset() = 0;
    /// 0.0 while disabled.
    virtual double value() const = 0;
};

// Updates change nothing while the metric is disabled; get reads the stored value anyway.
class ICounter : public IMetric
{
public:
    virtual void add(uint64_t n) = 0;
    virtual uint64_t get() const = 0;
};

class IGaugeInt : public IMetric
{
public:
    virtual void set(int64_t v) = 0;
    virtual void add(int64_t d) = 0;
    virtual void sub(int64_t d) = 0;
    virtual int64_t get() const = 0;
};

struct HistogramSnapshot
{
    uint64_t count {0};
    uint64_t sum {0};
    uint64_t min {0};
    uint64_t max {0};
    uint64_t p50 {0};
    uint64_t p90 {0};
    uint64_t p99 {0};
};

class IHistogram : public IMetric
{
public:
    virtual void observe(uint64_t v) = 0;
    virtual HistogramSnapshot snapshot() const = 0;
};

} // namespace kelto::metrics
