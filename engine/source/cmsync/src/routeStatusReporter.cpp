// The route status reporter: the probe, the change test and the logged line.
#include <cmsync/routeStatusReporter.hpp>

#include <base/logging.hpp>

namespace cm::sync
{
namespace
{
constexpr const char* kNoRoutes =
    "[CMSync] No active routes available. Incoming events will be discarded until content synchronization completes";
} // namespace

RouteStatusReporter::RouteStatusReporter(std::function<bool()> probe, bool firstStart)
    : m_probe(std::move(probe))
    , m_firstStart(firstStart)
{
}

void RouteStatusReporter::report()
{
    const bool active = m_probe();
    std::lock_guard lock(m_mutex);
    if (m_stopped || (m_reported && m_lastInactive == !active))
    {
        return;
    }
    m_lastInactive = !active;
    m_reported = true;
    if (active)
    {
        LOG_INFO("[CMSync] Event processing is now active");
    }
    else if (m_firstStart)
    {
        LOG_INFO(kNoRoutes);
    }
    else
    {
        LOG_WARNING(kNoRoutes);
    }
}

void RouteStatusReporter::requestShutdown()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}
} // namespace cm::sync
