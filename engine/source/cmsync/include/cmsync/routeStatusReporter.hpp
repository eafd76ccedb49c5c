// Logs changes of whether any production route is active, for the synchroniser's runs.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cm::sync
{
// Logs one line whenever the answer to "is some production route active"
// changes, and nothing while it stays the same.
class RouteStatusReporter
{
public:
    // The routes that are there and could not be built, which no
    // synchronisation will mend.
    using UnbuiltRoutes = std::function<std::vector<std::string>()>;

    // firstStart picks the level of the line about missing routes: info on the
    // engine's first start, warning on later ones. With no route active and
    // some unbuilt, the line is an error naming them instead.
    RouteStatusReporter(std::function<bool()> probe, bool firstStart, UnbuiltRoutes unbuilt = {});

    // Calls the probe outside the lock; an empty probe throws std::bad_function_call.
    void report();
    // Later reports log nothing.
    void requestShutdown();

private:
    std::function<bool()> m_probe;
    bool m_firstStart;
    UnbuiltRoutes m_unbuilt;
    std::mutex m_mutex;
    bool m_stopped {false};
    bool m_lastInactive {false};
    bool m_reported {false};
};
} // namespace cm::sync
