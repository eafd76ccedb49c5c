// base::utils::closestName, the known name a mistyped one most likely meant.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::utils
{
// The candidate fewest single-character edits (insertions, deletions,
// substitutions, two neighbours swapped) away from name, the first of equals in the candidates'
// order; empty when there is none or the nearest differs in over half of name.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates);
// The same, empty when the nearest is more than maxEdits edits away.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates, std::size_t maxEdits);
} // namespace base::utils
