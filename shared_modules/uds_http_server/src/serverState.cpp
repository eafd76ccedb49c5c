// The server's shared state: route lookups, the configuration normalised, failures
// reported through their windows.
#include "serverState.hpp"

#include <asio/error.hpp>

#include "saturating.hpp"

namespace kelto::uds_http
{

// The result points into routes, so the vector must not change while the lookup is in use. Without
// a match, pathKnown separates a known path with another method from an unknown path.
RouteLookup findRoute(const std::vector<RouteEntry>& routes, std::string_view target, bool methodSupported, Method method)
{
    // "/a?x=1" is looked up as "/a"; without a "?" find returns npos and substr keeps the whole
    // target.
    const auto path = target.substr(0, target.find('?'));
    RouteLookup lookup;
    for (const auto& route : routes)
    {
        if (route.path != path)
        {
            continue;
        }
        if (methodSupported && route.method == method)
        {
            // A match drops the methods collected so far, so allowed is filled only when route is
            // null.
            return {&route, true, {}};
        }
        lookup.pathKnown = true;
        lookup.allowed.push_back(route.method);
    }
    return lookup;
}

const char* methodName(Method method)
{
    switch (method)
    {
        case Method::POST: return "POST";
        case Method::PUT: return "PUT";
        case Method::DELETE: return "DELETE";
        case Method::PATCH: return "PATCH";
        case Method::GET: break;
    }
    return "GET";
}

// The steps build on each other: the reserved connections are clamped before the data class gets
// the rest, and the overhead is known before the byte budget is checked against it. A cap of 100
// with 40 reserved becomes 25 reserved and 75 data sessions.
uint64_t normaliseConfig(UdsHttpServerConfig& config, const Log::LogFn& logger)
{
    const uint64_t quarter = config.maxConnections / 4;
    if (config.reservedControlConnections > quarter)
    {
        // For a cap of 3 or less the quarter is 0, and the reservation is dropped without a
        // warning.
        if (config.maxConnections > 3)
        {
            Log::warning(logger,
                         "reserved control connections (%zu) exceed a quarter of the %zu-connection cap; clamping to %zu.",
                         KELTO_LOG_SITE,
                         config.reservedControlConnections,
                         config.maxConnections,
                         quarter);
        }
        config.reservedControlConnections = quarter;
    }
    if (config.dataClass.maxSessions == 0)
    {
        // Cannot wrap, since the reserved count is at most a quarter of the cap by now.
        config.dataClass.maxSessions = config.maxConnections - config.reservedControlConnections;
    }

    // What one request may take besides its body. Names of 256, values of 8192, 100 headers and a
    // buffer of 8192 give 844800 + 8192 + 4096 = 857088.
    const uint64_t overhead = saturatingAdd(
        saturatingAdd(saturatingMul(saturatingAdd(config.maxHeaderNameSize, config.maxHeaderValueSize),
                                    config.maxHeaderCount),
                      config.bufferSize),
        4096);

    constexpr uint64_t MINIMAL_BODY = 1048576;
    if (config.maxInflightBytes != 0)
    {
        // Without a configured body limit, the limit is derived from the budget. With an overhead
        // of 857088, a budget of 10000000 leaves bodies of 9142912, while one of 1000000 is raised
        // to 1905664 with bodies of 1048576.
        if (config.maxBodySize == UNSET)
        {
            const uint64_t least = saturatingAdd(overhead, MINIMAL_BODY);
            if (config.maxInflightBytes < least)
            {
                Log::warning(logger,
                             "The in-flight byte budget (%zu) cannot fit one request's fixed overhead (%zu) plus a "
                             "minimal body; raising it, otherwise every request would be rejected.",
                             KELTO_LOG_SITE,
                             config.maxInflightBytes,
                             overhead);
                config.maxInflightBytes = least;
                config.maxBodySize = MINIMAL_BODY;
            }
            else
            {
                // The budget is at least overhead plus MINIMAL_BODY here, so the difference cannot
                // wrap.
                config.maxBodySize = config.maxInflightBytes - overhead;
            }
        }
        else
        {
            // A configured body limit is kept and the budget gives way; for a huge limit the sum
            // stops at all ones.
            const uint64_t largest = saturatingAdd(config.maxBodySize, overhead);
            if (config.maxInflightBytes < largest)
            {
                Log::warning(logger,
                             "The in-flight byte budget (%zu) is below one maximum-size request (%zu); raising it, "
                             "otherwise every request would be rejected.",
                             KELTO_LOG_SITE,
                             config.maxInflightBytes,
                             largest);
                config.maxInflightBytes = largest;
            }
        }
    }
    return overhead;
}

void ServerState::reportWriteFailure(const std::error_code& error)
{
    if (!error || error == asio::error::operation_aborted)
    {
        return;
    }
    // Each real failure is recorded even when nothing is logged, so that the next report's count
    // includes it; the text names only the latest error.
    if (auto r = writeFailures.record(); r.report)
    {
        Log::debug(logger,
                   "Failed to write %llu response(s) %s (last: %s).",
                   KELTO_LOG_SITE,
                   static_cast<unsigned long long>(r.count),
                   r.windowText().c_str(),
                   error.message().c_str());
    }
}

} // namespace kelto::uds_http
