// The route status reporter: the probe, the change test and the logged line.
#include <cmsync/routeStatusReporter.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <base/logging.hpp>

namespace cm::sync
{
namespace
{
constexpr const char* kNoRoutes =
    "[CMSync] No active routes available. Incoming events will be discarded until content synchronization completes";
} // namespace

RouteStatusReporter::RouteStatusReporter(std::function<bool()> probe, bool firstStart, UnbuiltRoutes unbuilt)
    : m_probe(std::move(probe))
    , m_firstStart(firstStart)
    , m_unbuilt(std::move(unbuilt))
{
}

// Logs only the first result and the changes after it: inactive, inactive, active gives two lines.
void RouteStatusReporter::report()
{
    // Both callbacks run before the lock is taken, so a slow probe does not hold up
    // requestShutdown. The unbuilt routes are asked for only when nothing is active and a callback
    // was given.
    const bool active = m_probe();
    const auto unbuilt = !active && m_unbuilt ? m_unbuilt() : std::vector<std::string> {};
    std::lock_guard lock(m_mutex);
    // Checked after the probe, so a shutdown requested while it ran still silences the line.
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
    else if (!unbuilt.empty())
    {
        LOG_ERROR("[CMSync] No active routes: route(s) '{}' could not be built (the error logged at the build says "
                  "why). Incoming events are discarded until the cause is mended and the route is rebuilt",
                  fmt::join(unbuilt, "', '"));
    }
    else if (m_firstStart)
    {
        // On a first start having no routes yet is expected, so the same text is only information.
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
