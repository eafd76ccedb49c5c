// The gateway's small queries: whether a space or an index exists, and the remote
// engine settings document.
#include <kiconnector/kindexerConnector.hpp>

#include <kiconnector/iindexerConnectorAsync.hpp>
#include <kiconnector/searchResults.hpp>

#include "indices.hpp"

namespace kiconnector
{
namespace
{
// Built at the first call, which the language makes thread-safe, and only read afterwards, so
// concurrent queries can share the reference.
const nlohmann::json& matchAll()
{
    static const nlohmann::json query {{"match_all", nlohmann::json::object()}};
    return query;
}

nlohmann::json sourceFilter(nlohmann::json includes)
{
    return {{"includes", std::move(includes)}, {"excludes", nlohmann::json::array()}};
}
} // namespace

// Decided on the total alone. Unlike indexExists, it does not catch a 404, so a missing policies
// index throws instead of giving false.
bool KIndexerConnector::spaceExists(std::string_view space)
{
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    const auto response =
        connector.search(indices::kPolicies, 1, buildSpaceQuery(space), sourceFilter(nlohmann::json::array({"space.name"})));
    return getTotalHits(response) != 0;
}

bool KIndexerConnector::indexExists(std::string_view index)
{
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    try
    {
        // Size 0 asks for no documents: that the search returns at all is the answer, so an empty
        // index exists too.
        connector.search(index, 0, matchAll(), sourceFilter(nlohmann::json::array()));
        return true;
    }
    catch (const IndexerConnectorException& e)
    {
        if (e.httpStatus() == 404)
        {
            return false;
        }
        // Other failures must not read as "no index", or an unreachable indexer would look like
        // missing data.
        throw;
    }
}

// Takes no lock here: indexExists locks m_mutex itself, and a thread must not lock a
// std::shared_mutex it already holds.
bool KIndexerConnector::iocDataIndexExists()
{
    return indexExists(indices::kIocData);
}

// Returns the "engine" object of the one settings document. No document, several of them or an
// unexpected shape throws, so the caller never gets an empty or arbitrarily chosen configuration.
json::Json KIndexerConnector::getRemoteSettings()
{
    std::shared_lock lock(m_mutex);
    auto& connector = requireConnector();
    const auto response = connector.search(indices::kSettings, 1, matchAll(), sourceFilter(nlohmann::json::array({"engine"})));
    const uint64_t total = getTotalHits(response);
    if (total == 0)
    {
        throw IndexerConnectorException("Remote settings document not found");
    }
    // The total counts matches, not returned hits, so two documents show up as 2 here although the
    // search asked for one.
    if (total > 1)
    {
        throw IndexerConnectorException("Multiple remote settings documents found in index " + std::string(indices::kSettings)
                                        + " (expected 1, got " + std::to_string(total) + ")");
    }
    const auto hits = response.find("hits");
    if (hits == response.end() || !hits->is_array() || hits->empty())
    {
        throw IndexerConnectorException("No hits returned for remote settings");
    }
    const auto& hit = hits->front();
    // A hit that is no object gets end() as a placeholder, and the test below rejects it by its
    // type first; "engine" is read in the same way.
    const auto source = hit.is_object() ? hit.find("_source") : hit.end();
    if (!hit.is_object() || source == hit.end())
    {
        throw IndexerConnectorException("Remote settings hit does not contain _source");
    }
    const auto engine = source->is_object() ? source->find("engine") : source->end();
    if (!source->is_object() || engine == source->end() || !engine->is_object())
    {
        throw IndexerConnectorException("Remote settings _source.engine missing or invalid");
    }
    // The two JSON types are bridged through text. The dumped string is a temporary that lives
    // until the end of this statement, so the view is valid while the constructor reads it.
    return json::Json(std::string_view(engine->dump()));
}
} // namespace kiconnector
