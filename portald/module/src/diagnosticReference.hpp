// DiagnosticReference, used by the facade and diagnostics.cpp.
#pragma once
// A weak handle on a running component for the facade's metrics and admin pages,
// which must read it without holding it past a stop.

#include <memory>
#include <mutex>
#include <utility>

namespace portald
{

/// What metrics and the admin socket read a component through: a weak
/// reference, so that neither keeps the component alive.
template<typename T>
class DiagnosticReference
{
public:
    void point(const std::shared_ptr<T>& component)
    {
        std::lock_guard lock(m_mutex);
        m_component = component;
    }

    std::shared_ptr<T> lock() const
    {
        std::lock_guard lock(m_mutex);
        return m_component.lock();
    }

    /// Runs read on the component under the reference's mutex; fallback when gone.
    template<typename Read, typename Value>
    Value readLocked(Read read, Value fallback) const
    {
        std::lock_guard lock(m_mutex);
        const auto component = m_component.lock();
        return component ? read(*component) : fallback;
    }

    /// True the first time only: the family's metrics are registered once.
    bool firstRegistration()
    {
        std::lock_guard lock(m_mutex);
        return !std::exchange(m_registered, true);
    }

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<T> m_component;
    bool m_registered {false};
};

} // namespace portald
