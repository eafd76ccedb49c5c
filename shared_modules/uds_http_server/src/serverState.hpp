// ServerState and the route table of serverState.cpp, shared by the server and sessions.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <module_log/moduleLog.hpp>
#include <uds_http_server/httpTypes.hpp>
#include <uds_http_server/inFlightBudget.hpp>
#include <uds_http_server/udsHttpServerConfig.hpp>

#include "reportWindow.hpp"

namespace kelto::uds_http
{

class Session;

struct RouteEntry
{
    Method method;
    std::string path;
    Handler handler;
    RouteOptions options;
    /// Requests of this route in progress; only when options.maxSessions is not 0.
    std::shared_ptr<std::atomic<uint64_t>> sessions;
};

struct RouteLookup
{
    const RouteEntry* route {nullptr};
    bool pathKnown {false};
    /// Methods of every route with the path, in registration order.
    std::vector<Method> allowed;
};

/// First route with the path (up to the first "?") and the method; unsupported methods never match.
RouteLookup findRoute(const std::vector<RouteEntry>& routes, std::string_view target, bool methodSupported, Method method);

const char* methodName(Method method);

/// Clamps, derives and raises what cannot work, with a warning each; returns the per-request overhead.
uint64_t normaliseConfig(UdsHttpServerConfig& config, const Log::LogFn& logger);

/// What sessions share with the server; outlives it while a session or request holds it.
struct ServerState
{
    UdsHttpServerConfig config;
    Log::LogFn logger {std::string {}};
    std::vector<RouteEntry> routes;
    /// Created by start, for the limit start settled on; diagnostics, which may run
    /// at any time, read it under the mutex. Sessions exist only after start.
    std::mutex budgetMutex;
    std::optional<InflightBudget> budget;
    uint64_t perRequestOverhead {0};
    std::atomic<bool> accepting {false};

    std::mutex registryMutex;
    std::map<uint64_t, std::shared_ptr<Session>> registry;
    uint64_t nextSessionId {1};

    std::mutex drainMutex;
    std::condition_variable drainCondition;

    std::atomic<uint64_t> liveSessions {0};
    std::atomic<uint64_t> preHandlerSessions {0};
    std::atomic<uint64_t> inHandlerCalls {0};
    std::array<std::atomic<uint64_t>, 3> classSessions {};
    std::atomic<uint64_t> rejectedBudget {0};
    std::atomic<uint64_t> rejectedSessionCap {0};
    std::atomic<uint64_t> rejectedShutdown {0};
    std::atomic<uint64_t> rejectedNoResponse {0};

    ReportWindow acceptFailures;
    ReportWindow bringupFailures;
    ReportWindow connectionCap;
    ReportWindow writeFailures;
    ReportWindow sessionCap;
    ReportWindow classBodyCap;
    ReportWindow budgetExhausted;
    ReportWindow limitExceeded;
    ReportWindow malformed;
    ReportWindow noRoute;
    ReportWindow noResponse;
    ReportWindow failedDispatch;
    ReportWindow peerGone;
    ReportWindow responseTimeouts;
    ReportWindow phaseTimeouts;

    void notifyDrain()
    {
        {
            std::lock_guard lock(drainMutex);
        }
        drainCondition.notify_all();
    }

    /// A failed response write, other than the server closing the socket itself.
    void reportWriteFailure(const std::error_code& error);

    std::vector<std::shared_ptr<Session>> sessionsSnapshot()
    {
        std::lock_guard lock(registryMutex);
        std::vector<std::shared_ptr<Session>> sessions;
        sessions.reserve(registry.size());
        for (const auto& [id, session] : registry)
        {
            sessions.push_back(session);
        }
        return sessions;
    }
};

} // namespace kelto::uds_http
