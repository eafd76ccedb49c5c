// What the control tests share: control metrics on a registry of their own, and a
// collector of outcomes that clients' callbacks report, with a wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <metrics/manager.hpp>
#include <portald/control/controlMetrics.hpp>

namespace portald::control::test
{

/// The control metrics on a registry of their own.
struct MetricsFixture
{
    kelto::metrics::Manager manager;
    ControlMetrics metrics {makeControlMetrics(manager)};
};

/// Outcomes handed over from a client's threads, awaited with a bound.
template<typename T>
class Outcomes
{
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
        m_changed.notify_all();
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_values.size() >= count; });
    }

    std::vector<T> values()
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_values;
};

} // namespace portald::control::test
