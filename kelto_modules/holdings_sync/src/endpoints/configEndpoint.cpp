// The "/config" route: an agent's configuration report checked and queued as its document.
#include <holdings_sync/reportEndpoints.hpp>

#include "endpoints/reportEndpoint.hpp"

namespace invsync::endpoints::config
{
namespace
{

using json = nlohmann::json;

kelto::uds_http::HttpResponse refuse(const char* message)
{
    // This route has always written its members in key order.
    json body;
    body["error"] = message;
    body["code"] = 400;
    return kelto::uds_http::HttpResponse::json(400, body.dump());
}

const char* check(const std::string& text, json& body)
{
    body = json::parse(text, nullptr, false, false);
    if (body.is_discarded())
    {
        return "Malformed JSON body";
    }
    if (!body.is_object())
    {
        return "Body must be a JSON object with a \"modules\" member";
    }
    const auto modules = body.find("modules");
    if (modules == body.end() || !modules->is_object() || modules->empty())
    {
        return "Body must carry a non-empty \"modules\" object keyed by module name";
    }
    if (!usableModules(body))
    {
        return "Each module's configuration must be a JSON object";
    }
    return nullptr;
}

void fill(json& body, json& document, const std::string& agentId, const std::string& clusterName, const std::string& at)
{
    const json& modules = body["modules"];
    document["/kelto/schema/version"_json_pointer] = "1.0";
    document["/kelto/agent/id"_json_pointer] = agentId;
    json names = json::array();
    for (const auto& [name, value] : modules.items())
    {
        names.push_back(name);
    }
    document["/kelto/agent/configuration/modules"_json_pointer] = std::move(names);
    document["/kelto/agent/configuration/content"_json_pointer] = modules;
    document["/kelto/cluster/name"_json_pointer] = clusterName;
    document["/state/modified_at"_json_pointer] = at;
    document["/state/document_version"_json_pointer] = 1;
}

const ReportEndpoint kEndpoint {
    "kelto-agent-config",
    refuse,
    check,
    fill,
    "Rejected %llu config document(s) with 503 %s: the module is shutting down and the indexer connector is already "
    "gone.",
    "Rejected %llu config document(s) with 503 %s: no configured indexer host is currently healthy. Check the "
    "<indexer> hosts and that the indexer is running.",
    "Accepted %llu agent config report(s) %s with reported groups or host fields left empty because they failed "
    "validation (last from agent '%s').",
    "Indexed %llu agent config document(s) %s.",
    "Could not build an agent config document: %s.",
    "Could not index agent config document for agent '%s': %s.",
};

} // namespace

Handler makeHandler(std::weak_ptr<indexer::IIndexerConnectorAsync> connector, common::ClusterIdentity identity)
{
    return reportHandler(kEndpoint, std::move(connector), std::move(identity), KELTO_LOG_SITE);
}

} // namespace invsync::endpoints::config
