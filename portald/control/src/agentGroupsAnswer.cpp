// Parses the database daemon's group answer into group names for the database client.
#include "agentGroupsAnswer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace portald::control
{

// Parses the whole payload first, so malformed JSON throws before a name is collected, while valid
// JSON of another shape gives an empty list.
std::vector<std::string> readAgentGroups(const std::string& payload)
{
    std::vector<std::string> groups;
    const auto document = nlohmann::json::parse(payload, nullptr, true, false);
    if (!document.is_array() || document.empty() || !document[0].is_object())
    {
        return groups;
    }
    const auto& first = document[0];
    const auto text = first.contains("group") ? first["group"].get<std::string>() : std::string();
    std::size_t start = 0;
    while (start <= text.size())
    {
        // Without a further comma, min turns npos into the text's size, so start becomes size + 1
        // and the loop ends.
        const auto comma = std::min(text.find(',', start), text.size());
        if (comma > start)
        {
            groups.push_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return groups;
}

} // namespace portald::control
