// Asks the vulnerability scanner for its feed offset over its Unix socket and caches
// the answer for the control handler and the scan handler.
#include <portald/control/vdClient.hpp>

#include <filesystem>

#include <module_log/moduleLog.hpp>
#include <line_format/logText.hpp>
#include <log_throttle/logThrottle.hpp>
#include <uds_http_client/udsHttpClient.hpp>

#include "throttledLog.hpp"
#include "vdOffsetAnswer.hpp"

namespace portald::common
{
namespace
{
const Log::LogFn& logger()
{
    static const Log::LogFn instance("kelto-manager-portald:vd-client");
    return instance;
}

// Shared by the three warnings of queryVdModule(), so the count in a line covers failures of every
// kind, while its text gives the reason of the latest one.
LogThrottle& vdClientThrottle()
{
    static LogThrottle throttle;
    return throttle;
}
} // namespace

VdClient::VdClient(std::string socketPath,
                   std::chrono::milliseconds cacheTtl,
                   std::chrono::milliseconds retryDelay,
                   SteadyClock clock)
    : m_socketPath(std::move(socketPath))
    , m_clock(std::move(clock))
    , m_cacheTtl(cacheTtl)
    , m_retryDelay(retryDelay)
{
}

// Reads the cached fields without locking, so getFeedState() calls it with m_stateMutex held.
// Until a query has succeeded it returns a default-built state.
VdFeedState VdClient::cachedState() const
{
    return m_hasCached ? VdFeedState {m_cachedOffset, m_cachedEnabled} : VdFeedState {};
}

// Serves the cache while it is young enough; otherwise one caller queries the scanner and stores
// the outcome for the others.
VdFeedState VdClient::getFeedState()
{
    std::unique_lock lock(m_stateMutex);
    // The clock counts nanoseconds and the division drops the remainder: 59,999,999,999 ns gives
    // 59999 ms, still below a limit of 60000, while exactly 60000 ms leads to a new query.
    const auto elapsedMs = (m_clock() - m_lastRefreshNs) / 1'000'000;
    // After a failure the retry delay replaces the cache lifetime. m_attempted lets the very first
    // call through, when there is no earlier refresh to measure from.
    const auto limit = m_lastFailed ? m_retryDelay : m_cacheTtl;
    if (m_attempted && elapsedMs < limit.count())
    {
        if (Log::hasLogFunction())
        {
            Log::debugVerbose(logger(), "Returning cached VD offset: %llu", KELTO_LOG_SITE,
                              static_cast<unsigned long long>(m_cachedOffset));
        }
        return cachedState();
    }
    // A caller that comes during another's query gets the last known state at once and does not
    // wait for the scanner.
    if (m_refreshing)
    {
        if (Log::hasLogFunction())
        {
            Log::debugVerbose(logger(), "VD offset refresh already in progress, returning last known value",
                              KELTO_LOG_SITE);
        }
        return cachedState();
    }
    m_refreshing = true;
    // The query runs unlocked so that other callers can still read the cache; m_refreshing keeps
    // them from starting a second one. queryVdModule() has to report failures in its result,
    // because an exception here would leave the flag set and stop all later refreshes.
    lock.unlock();
    const auto result = queryVdModule();
    lock.lock();
    m_refreshing = false;
    m_attempted = true;
    // Taken after the query, so a slow scanner does not use up part of the interval.
    m_lastRefreshNs = m_clock();
    if (result.ok)
    {
        m_hasCached = true;
        m_lastFailed = false;
        m_cachedOffset = result.offset;
        m_cachedEnabled = result.enabled;
        if (Log::hasLogFunction())
        {
            Log::debugVerbose(logger(), "Queried VD module, offset: %llu, enabled: %d", KELTO_LOG_SITE,
                              static_cast<unsigned long long>(result.offset), result.enabled ? 1 : 0);
        }
        return {result.offset, result.enabled};
    }
    // Only the failure flag changes. The last good offset and enabled value stay in use until a
    // later query succeeds.
    m_lastFailed = true;
    if (Log::hasLogFunction())
    {
        Log::debug(logger(), "No VD offset from the scanner, returning last known offset: %llu", KELTO_LOG_SITE,
                   static_cast<unsigned long long>(m_cachedOffset));
    }
    return cachedState();
}

// Tells an absent scanner, logged at debug level only, from one that fails, which gets a throttled
// warning. Standard exceptions from the request and from the reading of the answer end here as an
// empty result.
VdQueryResult VdClient::queryVdModule() const
{
    // Without a scanner installed its socket does not exist: a manager without one is not at fault.
    std::error_code ignored;
    // This overload reports errors through its argument instead of throwing, so a path that cannot
    // be examined also counts as absent.
    if (!std::filesystem::exists(m_socketPath, ignored))
    {
        if (Log::hasLogFunction())
        {
            Log::debug(logger(), "No vulnerability scanner serves '%s'; agents get the default feed state.",
                       KELTO_LOG_SITE, m_socketPath.c_str());
        }
        VdQueryResult none;
        none.absent = true;
        return none;
    }
    uds_http_client::Answer answer;
    try
    {
        answer = uds_http_client::get(m_socketPath, "/vulnerability-detector/offset", {1, 1});
    }
    catch (const std::exception& e)
    {
        const auto reason = boundedLogText(e.what());
        control::throttled(
            vdClientThrottle(),
            [&](unsigned long long count, const std::string& window)
            {
                Log::warning(logger(),
                             "Failed to connect to VD module: %s (%llu occurrence(s) %s). Check the vulnerability "
                             "scanner that serves '%s'.",
                             KELTO_LOG_SITE, reason.c_str(), count, window.c_str(), m_socketPath.c_str());
            });
        return {};
    }
    // Only 200 is accepted; another success status such as 204 is a failure here.
    if (!answer.reached || answer.status != 200)
    {
        const int status = answer.status;
        control::throttled(
            vdClientThrottle(),
            [&](unsigned long long count, const std::string& window)
            {
                Log::warning(logger(),
                             "Failed to query VD offset: status=%d (%llu occurrence(s) %s). Check the vulnerability "
                             "scanner that serves '%s'.",
                             KELTO_LOG_SITE, status, count, window.c_str(), m_socketPath.c_str());
            });
        return {};
    }
    try
    {
        return readVdOffsetAnswer(answer.body);
    }
    catch (const std::exception& e)
    {
        const auto reason = boundedLogText(e.what());
        control::throttled(
            vdClientThrottle(),
            [&](unsigned long long count, const std::string& window)
            {
                Log::warning(logger(),
                             "Failed to parse VD offset response: %s (%llu occurrence(s) %s). Check the vulnerability "
                             "scanner that serves '%s'.",
                             KELTO_LOG_SITE, reason.c_str(), count, window.c_str(), m_socketPath.c_str());
            });
        return {};
    }
}

} // namespace portald::common
