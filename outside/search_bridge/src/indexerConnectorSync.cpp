// IndexerConnectorSync: targets checked, operations staged and flushed, searches run.
#include <search_bridge/indexerConnectorSync.hpp>

#include <algorithm>
#include <cctype>

#include <text/utf8.hpp>

#include "jsonText.hpp"
#include "syncCore.hpp"

namespace
{
using search_bridge::BulkAction;

// What goes into an action line or a path must be text the indexer can read back.
void checkTarget(std::string_view id, std::string_view index)
{
    if (index.empty())
    {
        throw IndexerConnectorException("Index name cannot be empty", IndexerConnectorException::DocumentsRejected);
    }
    if (id.empty())
    {
        throw IndexerConnectorException("Document id cannot be empty", IndexerConnectorException::DocumentsRejected);
    }
    if (!base::utils::isValidUtf8(index) || !base::utils::isValidUtf8(id))
    {
        throw IndexerConnectorException("Index name and document id must be UTF-8",
                                        IndexerConnectorException::DocumentsRejected);
    }
}

std::string indexList(const std::vector<std::string>& indices)
{
    if (indices.empty())
    {
        throw IndexerConnectorException("A by-query call needs at least one index");
    }
    std::string target = "/";
    for (const auto& index : indices)
    {
        if (index.empty())
        {
            throw IndexerConnectorException("Index name cannot be empty");
        }
        target += (target.size() > 1 ? "," : "") + search_bridge::escapeSegment(index);
    }
    return target;
}

// The indexer's answer to a search on an index nobody has written yet.
bool indexNotFound(const search_bridge::HttpResponse& response)
{
    if (response.status != 404)
    {
        return false;
    }
    const auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    const auto error = parsed.is_object() ? parsed.find("error") : parsed.end();
    if (!parsed.is_object() || error == parsed.end() || !error->is_object())
    {
        return false;
    }
    const auto type = error->find("type");
    return type != error->end() && *type == "index_not_found_exception";
}

std::string quotedForMessage(const std::string& text)
{
    return "'" + search_bridge::boundedText(text) + "'";
}
} // namespace

IndexerConnectorSync::IndexerConnectorSync(const nlohmann::json& config, const IndexerSession& session,
                                           const search_bridge::Logger& logger)
    : m_core(std::make_unique<search_bridge::SyncCore>(search_bridge::parseTunables(config), logger,
                                                         session.transport()))
{
}

IndexerConnectorSync::~IndexerConnectorSync() = default;

bool IndexerConnectorSync::isAvailable() const
{
    return m_core->transport->anyHostAnswering();
}

std::unique_lock<std::recursive_mutex> IndexerConnectorSync::scopeLock()
{
    return std::unique_lock(m_core->mutex);
}

void IndexerConnectorSync::bulkIndex(std::string_view id, std::string_view index, std::string_view document)
{
    bulkIndex(id, index, document, {});
}

void IndexerConnectorSync::bulkIndex(std::string_view id, std::string_view index, std::string_view document,
                                     std::string_view version)
{
    checkTarget(id, index);
    if (document.empty())
    {
        throw IndexerConnectorException("Empty document for index '" + search_bridge::boundedText(index) + "' refused",
                                        IndexerConnectorException::DocumentsRejected);
    }
    // The version is written into the action line as a number.
    if (!version.empty()
        && (version.size() > 19 || !std::all_of(version.begin(), version.end(), [](unsigned char c) { return std::isdigit(c); })))
    {
        throw IndexerConnectorException("Document version '" + search_bridge::boundedText(version)
                                            + "' is not a decimal number",
                                        IndexerConnectorException::DocumentsRejected);
    }
    std::lock_guard lock(m_core->mutex);
    m_core->stage({BulkAction::Index, std::string(index), std::string(id), std::string(document), std::string(version)});
}

void IndexerConnectorSync::bulkDelete(std::string_view id, std::string_view index)
{
    checkTarget(id, index);
    std::lock_guard lock(m_core->mutex);
    m_core->stage({BulkAction::Delete, std::string(index), std::string(id), {}, {}});
}

void IndexerConnectorSync::deleteByQuery(const std::string& index, const std::string& agentId,
                                         const std::string& clusterName)
{
    if (agentId.empty())
    {
        throw IndexerConnectorException("A delete by query needs an agent id");
    }
    nlohmann::json filter = nlohmann::json::array({{{"term", {{"kelto.agent.id", agentId}}}}});
    if (!clusterName.empty())
    {
        filter.push_back({{"term", {{"kelto.cluster.name", clusterName}}}});
    }
    const nlohmann::json body {{"query", {{"bool", {{"filter", filter}}}}}};
    std::lock_guard lock(m_core->mutex);
    m_core->byQuery("Delete by query on " + quotedForMessage(index), indexList({index}) + "/_delete_by_query?refresh=true",
                    search_bridge::dumpBody(body));
}

void IndexerConnectorSync::executeUpdateByQuery(const std::vector<std::string>& indices, const nlohmann::json& query)
{
    const auto target = indexList(indices) + "/_update_by_query?refresh=true";
    std::lock_guard lock(m_core->mutex);
    m_core->byQuery("Update by query on " + quotedForMessage(indices.front())
                        + (indices.size() > 1 ? " and " + std::to_string(indices.size() - 1) + " more" : ""),
                    target, search_bridge::dumpBody(query));
}

nlohmann::json IndexerConnectorSync::executeSearchQuery(const std::string& index, const nlohmann::json& query)
{
    const auto target = indexList({index}) + "/_search";
    std::lock_guard lock(m_core->mutex);
    const auto response = m_core->transport->send(search_bridge::Method::Post, target, search_bridge::dumpBody(query),
                                                  "application/json", m_core->settings.requestTimeout);
    // A missing index holds no documents, as the by-query calls read it too.
    if (indexNotFound(response))
    {
        return {{"hits", {{"total", {{"value", 0}, {"relation", "eq"}}}, {"hits", nlohmann::json::array()}}}};
    }
    return search_bridge::readAnswer(response, "Search on index " + quotedForMessage(index));
}

void IndexerConnectorSync::flush()
{
    std::lock_guard lock(m_core->mutex);
    m_core->flush();
}

IndexerConnectorSync::BulkRequestStats IndexerConnectorSync::takeBulkRequestStats()
{
    std::lock_guard lock(m_core->mutex);
    return std::exchange(m_core->stats, {});
}
