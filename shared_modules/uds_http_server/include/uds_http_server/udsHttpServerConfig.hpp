// The Unix-socket HTTP server's settings: route classes and their limits, time-outs,
// and the diagnostics it reports.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace kelto::uds_http
{

/// Classes share a session cap and a body cap; control and liveness keep headroom
/// for administrative and health requests when data requests fill the server.
enum class RouteClass : uint8_t
{
    Data = 0,
    Control = 1,
    Liveness = 2
};

inline constexpr uint64_t UNSET = std::numeric_limits<uint64_t>::max();

struct RouteOptions
{
    RouteClass routeClass {RouteClass::Data};
    /// 0: the cap of the class.
    uint64_t maxBodyBytes {0};
    /// Requests of this route in progress at once; 0: no cap of its own.
    uint64_t maxSessions {0};
    /// Seconds; 0: the configured responseTimeout.
    uint64_t responseTimeout {0};
};

struct RouteClassLimits
{
    /// Whether requests of the class reserve bytes from the in-flight budget.
    bool budgeted {true};
    uint64_t maxBodyBytes {UNSET};
    /// 0: no cap.
    uint64_t maxSessions {0};
};

/// Timeouts in seconds.
struct UdsHttpServerConfig
{
    std::string socketPath;
    uint32_t socketMode {0660};
    /// 0: from the processor affinity and the cgroup CPU quota.
    uint64_t ioThreads {0};
    uint64_t concurrentAccepts {2};
    uint64_t bufferSize {8192};
    /// UNSET: derived from the in-flight budget.
    uint64_t maxBodySize {UNSET};
    uint64_t maxUrlSize {2048};
    uint64_t maxHeaderNameSize {256};
    uint64_t maxHeaderValueSize {8192};
    uint64_t maxHeaderCount {32};
    uint64_t headerTimeout {10};
    uint64_t bodyTimeout {30};
    uint64_t responseTimeout {300};
    uint64_t writeTimeout {10};
    uint64_t drainTimeout {2};
    uint64_t maxConnections {1024};
    std::string logTag {"kelto-manager:uds-http-server"};
    std::string serverName {"UDS HTTP"};
    std::string serverHeader {"kelto-manager-stationd"};
    /// Configuration keys that the budget and connection-limit reports advise raising; empty: no advice.
    std::string budgetOptionName;
    std::string connectionsOptionName;
    /// maxSessions 0: maxConnections minus reservedControlConnections.
    RouteClassLimits dataClass {true, UNSET, 0};
    RouteClassLimits controlClass {false, 65536, 256};
    RouteClassLimits livenessClass {false, 4096, 64};
    /// At most a quarter of maxConnections.
    uint64_t reservedControlConnections {64};
    /// 0: no budget.
    uint64_t maxInflightBytes {268435456};
};

struct UdsHttpServerDiagnostics
{
    uint64_t budgetAvailableBytes {0};
    uint64_t budgetInflightBytes {0};
    uint64_t budgetInflightRequests {0};
    uint64_t liveSessions {0};
    uint64_t dataSessions {0};
    uint64_t controlSessions {0};
    uint64_t livenessSessions {0};
    uint64_t rejectedBudget {0};
    uint64_t rejectedSessionCap {0};
    uint64_t rejectedShutdown {0};
    uint64_t rejectedNoResponse {0};
};

} // namespace kelto::uds_http
