// Folds the parsed head fields into the handler's map; the credential and
// encoding headers are grouped so that a repeated one cannot smuggle a second value.
#include "requestHeaders.hpp"

#include <array>
#include <cctype>
#include <optional>

namespace portald::http
{
namespace
{
constexpr std::array<std::string_view, 3> kGrouped {"authorization", "protocol-version", "content-encoding"};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
        {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> groupOf(std::string_view name)
{
    for (std::size_t i = 0; i < kGrouped.size(); ++i)
    {
        if (equalsIgnoringCase(name, kGrouped[i]))
        {
            return i;
        }
    }
    return std::nullopt;
}
} // namespace

std::unordered_map<std::string, std::string> collectHeaders(const HeaderFields& fields)
{
    struct Group
    {
        std::string_view firstName;
        std::string_view value;
        std::size_t count {0};
    };
    std::array<Group, kGrouped.size()> groups {};
    std::unordered_map<std::string, std::string> headers;
    headers.reserve(fields.size());
    for (const auto& [name, value] : fields)
    {
        if (const auto group = groupOf(name))
        {
            auto& g = groups[*group];
            if (g.count++ == 0)
            {
                g.firstName = name;
                g.value = value;
            }
            continue;
        }
        headers.emplace(std::string(name), std::string(value));
    }
    for (const auto& g : groups)
    {
        if (g.count == 1)
        {
            headers.emplace(std::string(g.firstName), std::string(g.value));
        }
        else if (g.count > 1)
        {
            headers.emplace(std::string(g.firstName), std::string());
        }
    }
    return headers;
}

} // namespace portald::http
