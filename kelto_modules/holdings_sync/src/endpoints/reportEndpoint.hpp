// ReportEndpoint, what tells the "/config" and "/stats" report routes apart.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <log_throttle/logThrottle.hpp>

#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/iIndexerConnectorAsync.hpp>
#include <uds_http_server/httpTypes.hpp>

#include "endpoints/endpointLog.hpp"

namespace invsync::endpoints
{

/// What tells the "/config" and "/stats" handlers apart.
struct ReportEndpoint
{
    const char* index;
    /// The 400 answer, in the endpoint's member order.
    kelto::uds_http::HttpResponse (*refuse)(const char* message);
    /// The report's checks after the nesting check: the 400 message, or null with `body` parsed.
    const char* (*check)(const std::string& text, nlohmann::json& body);
    /// Sets the endpoint's members after the stamping.
    void (*fill)(nlohmann::json& body,
                 nlohmann::json& document,
                 const std::string& agentId,
                 const std::string& clusterName,
                 const std::string& modifiedAt);
    const char* shuttingDownLine;
    const char* noHostLine;
    const char* leftEmptyLine;
    const char* successLine;
    const char* buildFailedLine;
    const char* indexFailedLine;
};

/// One throttle per counted line of one endpoint.
struct ReportThrottles
{
    portald::common::LogThrottle shuttingDown;
    portald::common::LogThrottle noHost;
    portald::common::LogThrottle leftEmpty;
    portald::common::LogThrottle success;
};

/// Answers one report once; `site` is the endpoint's own handler.
void answerReport(const ReportEndpoint& endpoint,
                  ReportThrottles& throttles,
                  const std::weak_ptr<indexer::IIndexerConnectorAsync>& connector,
                  const common::ClusterIdentity& identity,
                  const std::shared_ptr<const kelto::uds_http::HttpRequest>& request,
                  const std::shared_ptr<kelto::uds_http::IHttpResponder>& responder,
                  Log::SourceLocation site);

/// The handler of one report route (`endpoint` outlives it), with throttles of its
/// own so that a later server in the process reports afresh; `site` is the route's.
Handler reportHandler(const ReportEndpoint& endpoint,
                      std::weak_ptr<indexer::IIndexerConnectorAsync> connector,
                      common::ClusterIdentity identity,
                      Log::SourceLocation site);

/// A non-empty "modules" object whose every member is an object.
bool usableModules(const nlohmann::json& body);

/// "%Y-%m-%dT%H:%M:%S.mmmZ" of the given reading in nanoseconds since the epoch.
std::string modifiedAt(int64_t nanoseconds);

} // namespace invsync::endpoints
