#pragma once

#include <string>
#include <vector>

namespace portald::control
{

/// The groups joined by "," in their stored order, without blanks.
inline std::string groupKey(const std::vector<std::string>& groups)
{
    std::string key;
    for (const auto& group : groups)
    {
        if (&group != &groups.front())
        {
            key += ',';
        }
        key += group;
    }
    return key;
}

} // namespace portald::control
