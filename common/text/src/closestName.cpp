// The closest known name to a mistyped one, by edit distance.
#include <text/closestName.hpp>

#include <algorithm>
#include <numeric>

namespace base::utils
{
namespace
{
std::size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}
} // namespace

std::string closestName(std::string_view name, const std::vector<std::string>& candidates)
{
    return closestName(name, candidates, name.size() / 2);
}

std::string closestName(std::string_view name, const std::vector<std::string>& candidates, std::size_t maxEdits)
{
    const std::string* best = nullptr;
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
