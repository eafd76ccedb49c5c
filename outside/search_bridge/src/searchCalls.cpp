// The queueing connector's searches and point-in-time calls.
#include <search_bridge/indexerConnectorAsync.hpp>

#include "connectorCore.hpp"
#include "jsonText.hpp"

namespace
{
using search_bridge::escapeSegment;
using search_bridge::Method;
using search_bridge::readAnswer;

// Takes the answer by value so that the hits can be moved out instead of copied. The rest of the
// answer, such as its timing, is dropped.
nlohmann::json takeHits(nlohmann::json answer, const std::string& operation)
{
    auto hits = answer.find("hits");
    if (hits == answer.end() || !hits->is_object())
    {
        throw IndexerConnectorException(operation + " returned no hits object");
    }
    return std::move(*hits);
}
} // namespace

nlohmann::json IndexerConnectorAsync::search(std::string_view index,
                                             std::size_t size,
                                             const nlohmann::json& query,
                                             const std::optional<nlohmann::json>& source)
{
    // Without `source` the "_source" key is left out rather than sent as null, and the indexer
    // applies its own default.
    nlohmann::json body {{"size", size}, {"query", query}};
    if (source)
    {
        body["_source"] = *source;
    }
    const std::string operation = "Search on index '" + search_bridge::boundedText(index) + "'";
    // escapeSegment keeps '*', so a pattern such as "logs-*" still works, while a '/' in the name
    // cannot add a path segment.
    const auto response = m_core->send(
        Method::Post, "/" + escapeSegment(index) + "/_search", body.dump(), "application/json");
    return takeHits(readAnswer(response, operation), operation);
}

PointInTime IndexerConnectorAsync::createPointInTime(const std::vector<std::string>& indices,
                                                     std::string_view keepAlive,
                                                     bool allowPartialCreation)
{
    // An empty list would leave the path as "//_search/point_in_time", with no index in it.
    if (indices.empty())
    {
        throw IndexerConnectorException("A point in time needs at least one index");
    }
    std::string target = "/";
    for (const auto& index : indices)
    {
        // The leading '/' accounts for a size of 1, so the first name gets no comma. The commas
        // are added outside escapeSegment, which would turn them into %2C.
        target += (target.size() > 1 ? "," : "") + escapeSegment(index);
    }
    target += "/_search/point_in_time?keep_alive=" + escapeSegment(keepAlive)
              + "&allow_partial_pit_creation=" + (allowPartialCreation ? "true" : "false");
    const auto answer = readAnswer(m_core->send(Method::Post, target, {}, "application/json"),
                                   "Creating a point in time");
    const auto id = answer.find("pit_id");
    if (id == answer.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    {
        throw IndexerConnectorException("Creating a point in time returned no pit_id");
    }
    // The keep-alive travels with the id because each later search sends it again to extend the
    // point in time.
    return {id->get<std::string>(), std::string(keepAlive)};
}

// The path names no index, since the point in time already fixes what is searched. To page, pass
// the sort values of the last hit as `searchAfter` and keep the same `sort`.
nlohmann::json IndexerConnectorAsync::search(const PointInTime& pit,
                                             std::size_t size,
                                             const nlohmann::json& query,
                                             const nlohmann::json& sort,
                                             const std::optional<nlohmann::json>& searchAfter,
                                             const std::optional<nlohmann::json>& source,
                                             const std::optional<nlohmann::json>& trackTotalHits)
{
    nlohmann::json body {{"size", size},
                         {"query", query},
                         {"sort", sort},
                         {"pit", {{"id", pit.getPitId()}, {"keep_alive", pit.getKeepAlive()}}}};
    if (searchAfter)
    {
        body["search_after"] = *searchAfter;
    }
    if (source)
    {
        body["_source"] = *source;
    }
    if (trackTotalHits)
    {
        body["track_total_hits"] = *trackTotalHits;
    }
    const std::string operation = "Search on a point in time";
    const auto response = m_core->send(Method::Post, "/_search", body.dump(), "application/json");
    return takeHits(readAnswer(response, operation), operation);
}

void IndexerConnectorAsync::deletePointInTime(const PointInTime& pit)
{
    const nlohmann::json body {{"pit_id", nlohmann::json::array({pit.getPitId()})}};
    // The answer's content is not used; readAnswer is called for its exception on a failure status
    // or an unreadable body.
    readAnswer(m_core->send(Method::Delete, "/_search/point_in_time", body.dump(), "application/json"),
               "Deleting a point in time");
}
