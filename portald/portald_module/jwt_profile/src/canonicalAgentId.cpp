/*
 * Ties a 32-bit agent number to its one accepted spelling, padded to three digits: 7 is "007",
 * 1234 is "1234".
 */
#include <jwt_profile/canonicalAgentId.hpp>

#include <cstdio>

namespace jwt_profile::v1
{

CanonicalAgentId::CanonicalAgentId(std::uint32_t value)
    : number(value)
{
    char buffer[16];
    const int length = std::snprintf(buffer, sizeof(buffer), "%03u", static_cast<unsigned>(value));
    text.assign(buffer, static_cast<std::size_t>(length));
}

std::optional<CanonicalAgentId> CanonicalAgentId::fromCanonicalText(std::string_view text)
{
    // Ten digits hold UINT32_MAX and can't overflow the 64-bit sum.
    if (text.empty() || text.size() > 10)
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
    {
        return std::nullopt;
    }
    CanonicalAgentId id(static_cast<std::uint32_t>(value));
    // Formatting the number again rejects other spellings, such as "7" or "0007".
    if (id.text != text)
    {
        return std::nullopt;
    }
    return id;
}

} // namespace jwt_profile::v1
