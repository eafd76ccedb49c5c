// CanonicalAgentId: the padded text of a number and the number of a canonical text.
#include <jwt_profile/canonicalAgentId.hpp>

#include <cstdio>

#include <text/decimal.hpp>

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
    const auto value = text.size() > 10 ? std::nullopt : portald::common::parseDecimalUint32(text);
    if (!value)
    {
        return std::nullopt;
    }
    CanonicalAgentId id(*value);
    if (id.text != text)
    {
        return std::nullopt;
    }
    return id;
}

} // namespace jwt_profile::v1
