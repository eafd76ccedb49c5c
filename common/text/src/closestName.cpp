// The closest known name to a mistyped one, by edit distance.
#include <text/closestName.hpp>

#include <algorithm>
#include <numeric>

namespace base::utils
{
namespace
{
// Optimal string alignment: two neighbours swapped count as one edit, the commonest typo.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // Three rows of the distance table are enough: the current one, the one above, and the one
    // before that for swaps.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> above(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        // The two swaps rotate the rows without copying; row then holds stale values, which the
        // loop below overwrites.
        before.swap(above);
        above.swap(row);
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
            {
                // For "debgu" and "debug" the last cell takes before[3] + 1 = 1, where
                // substitutions alone would give 2.
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
    }
    return row[b.size()];
}
} // namespace

std::string closestName(std::string_view name, const std::vector<std::string>& candidates)
{
    // The division rounds down: five characters allow two edits, one character none.
    return closestName(name, candidates, name.size() / 2);
}

std::string closestName(std::string_view name, const std::vector<std::string>& candidates, std::size_t maxEdits)
{
    const std::string* best = nullptr;
    // One above the limit, so the strict comparison below accepts exactly maxEdits and keeps the
    // earlier of two equals.
    std::size_t bestDistance = maxEdits + 1;
    for (const auto& candidate : candidates)
    {
        const auto distance = editDistance(name, candidate);
        if (distance < bestDistance)
        {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return best != nullptr ? *best : std::string {};
}
} // namespace base::utils
