// Helpers for search answers of the indexer gateway: total hits, the next page's
// search-after values and the query of one space.
#pragma once
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiconnector
{
// "total"."value" of a hits object.
uint64_t getTotalHits(const nlohmann::json& hits);
// The "sort" values of the last hit: the search-after argument of the next page.
nlohmann::json getSearchAfter(const nlohmann::json& hits);
// {"bool": {"filter": [{"term": {"space.name": space}}]}}
nlohmann::json buildSpaceQuery(std::string_view space);
} // namespace kiconnector
