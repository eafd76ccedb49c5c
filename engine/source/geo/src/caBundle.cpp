// Picks the first CA bundle file that exists among the candidates.
#include "caBundle.hpp"

#include <filesystem>
#include <system_error>

namespace Utils
{
std::optional<std::string> systemCaBundle(const std::vector<std::string>& candidates)
{
    for (const auto& candidate : candidates)
    {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
        {
            return candidate;
        }
    }
    return std::nullopt;
}
} // namespace Utils
