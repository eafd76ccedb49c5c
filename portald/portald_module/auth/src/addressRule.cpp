/*
 * Turns the address text of an agent's registration into a rule and tests peer addresses against
 * it. A rule is the word any, an IPv4 network or an IPv6 network, and a leading ! inverts it.
 * Parsing and matching read addresses through the same helper, so both sides agree on zone
 * suffixes and IPv4-mapped forms. Networks are stored with their host bits already cleared, which
 * lets matching be one mask and one comparison.
 */
#include <portald_auth/addressRule.hpp>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include <portald_common/decimal.hpp>

namespace portald::auth
{
namespace
{
using Address = std::variant<std::uint32_t, std::array<std::uint8_t, 16>>;

// Plain text form: a zone suffix is dropped, an IPv4-mapped IPv6 address reads as IPv4.
std::optional<Address> readAddress(std::string_view text)
{
    // inet_pton needs a terminated string, which a string_view does not promise. Without a % the
    // find gives npos and the whole text is copied.
    const std::string plain(text.substr(0, text.find('%')));
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, plain.c_str(), &v6) == 1)
    {
        std::array<std::uint8_t, 16> bytes {};
        std::memcpy(bytes.data(), &v6, bytes.size());
        static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes.data(), kMapped, sizeof(kMapped)) == 0)
        {
            return Address {(std::uint32_t {bytes[12]} << 24) | (std::uint32_t {bytes[13]} << 16)
                            | (std::uint32_t {bytes[14]} << 8) | bytes[15]};
        }
        return Address {bytes};
    }
    in_addr v4 {};
    if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1)
    {
        return Address {ntohl(v4.s_addr)};
    }
    return std::nullopt;
}

} // namespace

std::optional<AddressRule> AddressRule::parse(std::string_view text)
{
    AddressRule rule;
    // One ! is taken off. A second one stays in the text and fails as an address.
    if (!text.empty() && text.front() == '!')
    {
        rule.m_negated = true;
        text.remove_prefix(1);
    }
    if (text.empty())
    {
        return std::nullopt;
    }
    if (text == "any")
    {
        rule.m_range = Any {};
        return rule;
    }
    const auto slash = text.find('/');
    const auto addressText = text.substr(0, slash);
    std::optional<std::string_view> prefixText;
    if (slash != std::string_view::npos)
    {
        prefixText = text.substr(slash + 1);
        if (prefixText->empty() || prefixText->find('/') != std::string_view::npos)
        {
            return std::nullopt;
        }
    }
    const auto address = readAddress(addressText);
    if (!address)
    {
        return std::nullopt;
    }

    // An IPv4-mapped address does not come this way; it is handled as IPv4 below, with its prefix
    // counted out of 32.
    if (const auto* v6 = std::get_if<std::array<std::uint8_t, 16>>(&*address))
    {
        std::uint32_t bits = 128;
        if (prefixText)
        {
            const auto prefix = portald::common::parseDecimalUint32(*prefixText);
            if (!prefix || *prefix > 128)
            {
                return std::nullopt;
            }
            bits = *prefix;
        }
        Ipv6Network network {};
        for (std::size_t i = 0; i < 16; ++i)
        {
            // For /20 the first two bytes take 8 bits each, the third takes 4 and gets mask 0xF0,
            // and the rest take 0.
            const std::uint32_t take = bits >= 8 ? 8 : bits;
            network.mask[i] = static_cast<std::uint8_t>(take == 0 ? 0 : (0xFF << (8 - take)) & 0xFF);
            network.network[i] = (*v6)[i] & network.mask[i];
            bits -= take;
        }
        rule.m_range = network;
        return rule;
    }

    std::uint32_t mask = 0xFFFFFFFFU;
    if (prefixText)
    {
        if (prefixText->size() <= 2)
        {
            const auto prefix = portald::common::parseDecimalUint32(*prefixText);
            if (!prefix || *prefix > 32)
            {
                return std::nullopt;
            }
            // /0 is handled apart because shifting a 32-bit value by 32 is undefined. /24 shifts
            // by 8 and gives 0xFFFFFF00.
            mask = *prefix == 0 ? 0 : 0xFFFFFFFFU << (32 - *prefix);
        }
        else
        {
            // A dotted mask is taken as written; its bits need not be contiguous.
            const auto dotted = readAddress(*prefixText);
            if (!dotted || !std::holds_alternative<std::uint32_t>(*dotted))
            {
                return std::nullopt;
            }
            mask = std::get<std::uint32_t>(*dotted);
        }
    }
    rule.m_range = Ipv4Network {std::get<std::uint32_t>(*address) & mask, mask};
    return rule;
}

bool AddressRule::matches(std::string_view peerAddress) const
{
    if (std::holds_alternative<Any>(m_range))
    {
        return !m_negated;
    }
    const auto peer = readAddress(peerAddress);
    if (!peer)
    {
        // An unreadable peer address never matches a network rule, not even a negated one.
        return false;
    }
    bool inside = false;
    if (const auto* v4 = std::get_if<Ipv4Network>(&m_range))
    {
        const auto* address = std::get_if<std::uint32_t>(&*peer);
        // A peer of the other family counts as outside, so a negated IPv4 rule matches an IPv6
        // peer.
        inside = address != nullptr && (*address & v4->mask) == v4->network;
    }
    else
    {
        const auto& v6 = std::get<Ipv6Network>(m_range);
        const auto* address = std::get_if<std::array<std::uint8_t, 16>>(&*peer);
        inside = address != nullptr;
        for (std::size_t i = 0; inside && i < 16; ++i)
        {
            inside = ((*address)[i] & v6.mask[i]) == v6.network[i];
        }
    }
    return inside != m_negated;
}

} // namespace portald::auth
