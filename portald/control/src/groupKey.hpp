// groupKey, private to the control sources.
#pragma once
// The group selector text built from a group list, shared by the control handler and
// the registry's group source.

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
