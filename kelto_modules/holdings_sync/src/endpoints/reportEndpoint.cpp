// The report routes' shared handler: checks, agent metadata, timestamp, the queued document.
#include "endpoints/reportEndpoint.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <holdings_sync/agentId.hpp>
#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/reportedAgentMetadata.hpp>
#include <json_nesting/jsonNesting.hpp>

namespace invsync::endpoints
{
namespace
{

constexpr size_t kMaxNesting = 256;

} // namespace

bool usableModules(const nlohmann::json& body)
{
    const auto modules = body.find("modules");
    if (modules == body.end() || !modules->is_object() || modules->empty())
    {
        return false;
    }
    for (const auto& [name, value] : modules->items())
    {
        if (!value.is_object())
        {
            return false;
        }
    }
    return true;
}

std::string modifiedAt(int64_t nanoseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    std::tm calendar {};
    if (gmtime_r(&seconds, &calendar) == nullptr)
    {
        return "1970/01/01 00:00:00";
    }
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &calendar);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>((nanoseconds / 1'000'000) % 1000));
    return std::string(text, length) + millis;
}

void answerReport(const ReportEndpoint& endpoint,
                  ReportThrottles& throttles,
                  const std::weak_ptr<indexer::IIndexerConnectorAsync>& connector,
                  const common::ClusterIdentity& identity,
                  const std::shared_ptr<const kelto::uds_http::HttpRequest>& request,
                  const std::shared_ptr<kelto::uds_http::IHttpResponder>& responder,
                  Log::SourceLocation site)
{
    if (!request)
    {
        responder->send(endpoint.refuse("Empty request"));
        return;
    }
    const auto header = request->headers.find("x-kelto-agent-id");
    if (header == request->headers.end() || header->second.empty())
    {
        responder->send(endpoint.refuse("Missing agent id header"));
        return;
    }
    const std::string& agentId = header->second;
    if (!common::isCanonicalAgentId(agentId))
    {
        responder->send(endpoint.refuse("Agent id header must be a canonical agent id"));
        return;
    }
    if (!request->body.empty() && !json_nesting::nestsWithin(request->body, kMaxNesting))
    {
        responder->send(endpoint.refuse("Body nests deeper than the allowed limit"));
        return;
    }
    nlohmann::json body;
    if (const char* refusal = endpoint.check(request->body, body); refusal != nullptr)
    {
        responder->send(endpoint.refuse(refusal));
        return;
    }

    const auto locked = connector.lock();
    if (!usableConnector(
            locked, throttles.shuttingDown, endpoint.shuttingDownLine, throttles.noHost, endpoint.noHostLine, site))
    {
        responder->send(serviceUnavailable());
        return;
    }

    uint64_t leftEmpty = 0;
    std::string serialised;
    try
    {
        nlohmann::json document;
        leftEmpty = stampReportedAgentMetadata(body, document);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        endpoint.fill(body,
                      document,
                      agentId,
                      identity.clusterName,
                      modifiedAt(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        serialised = document.dump();
    }
    catch (const std::exception& e)
    {
        Log::debug(logTag(), endpoint.buildFailedLine, site, e.what());
        responder->send(endpoint.refuse("Report holds bytes that are not valid UTF-8"));
        return;
    }
    if (leftEmpty != 0)
    {
        throttledLine(throttles.leftEmpty, Log::debug, endpoint.leftEmptyLine, site, agentId.c_str());
    }
    try
    {
        locked->index(agentId, endpoint.index, serialised);
    }
    catch (const std::exception& e)
    {
        Log::debug(logTag(), endpoint.indexFailedLine, site, agentId.c_str(), e.what());
        responder->send(serviceUnavailable());
        return;
    }
    throttledLine(throttles.success, Log::debug, endpoint.successLine, site);
    responder->send(kelto::uds_http::HttpResponse::json(200, "{}"));
}

Handler reportHandler(const ReportEndpoint& endpoint,
                      std::weak_ptr<indexer::IIndexerConnectorAsync> connector,
                      common::ClusterIdentity identity,
                      Log::SourceLocation site)
{
    return [&endpoint,
            connector = std::move(connector),
            identity = std::move(identity),
            throttles = std::make_shared<ReportThrottles>(),
            site](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                  std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    { answerReport(endpoint, *throttles, connector, identity, request, responder, site); };
}

} // namespace invsync::endpoints
