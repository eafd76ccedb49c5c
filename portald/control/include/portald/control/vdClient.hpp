// VdClient of vdClient.cpp, held by the route context for the control and scan handlers.
#pragma once
// The cached client of the vulnerability scanner's feed offset, shared by the control
// handler and the scan handler through the route context.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <kelto_clock/steadyClock.hpp>
#include <portald/control/vdQueryResult.hpp>

namespace portald::common
{

/// The scanner's feed position; offset 0 and enabled true until learnt.
struct VdFeedState
{
    std::uint64_t offset {0};
    bool enabled {true};
};

/// Asks the vulnerability scanner for its feed offset over its Unix-socket HTTP API and keeps the
/// answer for cacheTtl after a success and retryDelay after a failure; one query at a time.
class VdClient
{
public:
    VdClient(std::string socketPath,
             std::chrono::milliseconds cacheTtl,
             std::chrono::milliseconds retryDelay,
             SteadyClock clock = steadyNowNs);

    /// Never fails on a scanner problem; may block for one query.
    VdFeedState getFeedState();
    VdQueryResult queryVdModule() const;

private:
    VdFeedState cachedState() const;

    const std::string m_socketPath;
    const SteadyClock m_clock;
    std::mutex m_stateMutex;
    std::uint64_t m_cachedOffset {0};
    bool m_cachedEnabled {true};
    bool m_hasCached {false};
    bool m_attempted {false};
    bool m_lastFailed {false};
    bool m_refreshing {false};
    std::int64_t m_lastRefreshNs {0};
    const std::chrono::milliseconds m_cacheTtl;
    const std::chrono::milliseconds m_retryDelay;
};

} // namespace portald::common
