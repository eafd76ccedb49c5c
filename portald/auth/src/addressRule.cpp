// The address rules of client.keys lines, parsed and matched with the daemons'
// own rule reader so that the module admits exactly the peers they do.
#include <portald/auth/addressRule.hpp>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include <ip_rules/ip_rules.h>

namespace portald::auth
{
namespace
{
// The peer as the daemons' socket layer prints it: no zone suffix, an
// IPv4-mapped IPv6 address as IPv4.
std::string peerText(std::string_view text)
{
    std::string plain(text.substr(0, text.find('%')));
    in6_addr v6 {};
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (::inet_pton(AF_INET6, plain.c_str(), &v6) == 1 && std::memcmp(&v6, kMapped, sizeof(kMapped)) == 0)
    {
        char v4[INET_ADDRSTRLEN] {};
        ::inet_ntop(AF_INET, reinterpret_cast<const std::uint8_t*>(&v6) + 12, v4, sizeof(v4));
        plain = v4;
    }
    return plain;
}
} // namespace

// The daemons write client.keys, so their reading of an address is the one.
std::optional<AddressRule> AddressRule::parse(std::string_view text)
{
    tv_ip_rule_t record;
    if (tv_ip_rule_read(std::string(text).c_str(), &record) == 0 || text.find('\0') != std::string_view::npos)
    {
        return std::nullopt;
    }
    AddressRule rule;
    rule.m_negated = record.negated != 0;
    if (record.any)
    {
        rule.m_range = Any {};
    }
    else if (record.is_ipv6)
    {
        Ipv6Network network {};
        std::memcpy(network.network.data(), record.network.v6.address, 16);
        std::memcpy(network.mask.data(), record.network.v6.netmask, 16);
        rule.m_range = network;
    }
    else
    {
        rule.m_range = Ipv4Network {ntohl(record.network.v4.address), ntohl(record.network.v4.netmask)};
    }
    return rule;
}

bool AddressRule::matches(std::string_view peerAddress) const
{
    tv_ip_rule_t record {};
    record.negated = m_negated ? 1 : 0;
    if (std::holds_alternative<Any>(m_range))
    {
        record.any = 1;
    }
    else if (const auto* v4 = std::get_if<Ipv4Network>(&m_range))
    {
        record.network.v4 = {htonl(v4->network), htonl(v4->mask)};
    }
    else
    {
        const auto& v6 = std::get<Ipv6Network>(m_range);
        record.is_ipv6 = 1;
        std::memcpy(record.network.v6.address, v6.network.data(), 16);
        std::memcpy(record.network.v6.netmask, v6.mask.data(), 16);
    }
    return tv_ip_rule_admits(&record, peerText(peerAddress).c_str()) == 1;
}

} // namespace portald::auth
