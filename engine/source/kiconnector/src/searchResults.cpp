// Reads the total and the last sort values of search hits, and builds a space query.
#include <kiconnector/searchResults.hpp>

#include <stdexcept>

namespace kiconnector
{
uint64_t getTotalHits(const nlohmann::json& hits)
{
    const auto total = hits.is_object() ? hits.find("total") : hits.end();
    if (!hits.is_object() || total == hits.end() || !total->is_object())
    {
        throw std::runtime_error("Hits object is invalid or does not contain total hits");
    }
    const auto value = total->find("value");
    if (value == total->end())
    {
        throw std::runtime_error("Total hits format is unrecognized");
    }
    return value->get<uint64_t>();
}

nlohmann::json getSearchAfter(const nlohmann::json& hits)
{
    const auto list = hits.is_object() ? hits.find("hits") : hits.end();
    if (!hits.is_object() || list == hits.end() || !list->is_array() || list->empty())
    {
        throw std::runtime_error("Hits object is invalid or empty");
    }
    return list->back().at("sort");
}

nlohmann::json buildSpaceQuery(std::string_view space)
{
    if (space.empty())
    {
        throw std::runtime_error("Space name cannot be empty");
    }
    auto query = nlohmann::json::parse(R"({"bool":{"filter":[{"term":{"space.name":""}}]}})");
    query["bool"]["filter"][0]["term"]["space.name"] = std::string(space);
    return query;
}
} // namespace kiconnector
