// The "/stats" route: an agent's statistics report checked and queued as its document.
#include <holdings_sync/reportEndpoints.hpp>

#include "endpoints/reportEndpoint.hpp"

namespace invsync::endpoints::stats
{
namespace
{

using json = nlohmann::json;

kelto::uds_http::HttpResponse refuse(const char* message)
{
    return jsonError(400, message);
}

const char* check(const std::string& text, json& body)
{
    body = json::parse(text, nullptr, false, false);
    if (!body.is_object())
    {
        return "Body must be a JSON object";
    }
    if (!usableModules(body))
    {
        return "Body must carry a usable modules object";
    }
    return nullptr;
}

void fill(json& body, json& document, const std::string& agentId, const std::string& clusterName, const std::string& at)
{
    document["/state/modified_at"_json_pointer] = at;
    document["/state/document_version"_json_pointer] = 1;
    document["/kelto/schema/version"_json_pointer] = "1.0";
    document["/kelto/agent/id"_json_pointer] = agentId;
    document["/kelto/cluster/name"_json_pointer] = clusterName;
    document["/kelto/agent/statistics"_json_pointer] = std::move(body["modules"]);
}

const ReportEndpoint kEndpoint {
    "kelto-agent-stats",
    refuse,
    check,
    fill,
    "Rejected %llu stats document(s) with 503 %s: the module is shutting down and the indexer connector is already "
    "gone.",
    "Rejected %llu stats document(s) with 503 %s: no configured indexer host is currently healthy. Check the "
    "<indexer> hosts and that the indexer is running.",
    "Accepted %llu agent stats report(s) %s with reported groups or host fields left empty because they failed "
    "validation (last from agent '%s').",
    "Queued %llu agent stats document(s) for indexing %s.",
    "Could not serialize an agent stats document: %s.",
    "Could not index agent stats document for agent '%s': %s.",
};

} // namespace

Handler makeHandler(std::weak_ptr<indexer::IIndexerConnectorAsync> connector, common::ClusterIdentity identity)
{
    return reportHandler(kEndpoint, std::move(connector), std::move(identity), KELTO_LOG_SITE);
}

} // namespace invsync::endpoints::stats
