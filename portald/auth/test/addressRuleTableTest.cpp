// Tables of address rules read by the module's AddressRule and by the daemons' shared
// rule parser, checked to agree on every text and peer.
#include <arpa/inet.h>
#include <cstring>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <portald/auth/addressRule.hpp>
#include <shared/ip_op.h>

using portald::auth::AddressRule;

namespace
{
// Takes the address in network order, as inet_ntop reads it from memory, so a caller holding a
// host-order number must pass it through htonl first. The zeroed buffer makes the result an empty
// string if inet_ntop fails.
std::string v4Text(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] {};
    inet_ntop(AF_INET, &networkOrder, text, sizeof text);
    return text;
}

// The pointer must lead to 16 readable bytes. inet_ntop prints lower case and shortens runs of
// zeros, so "FE80::1" and "2001:0db8::1" come out as "fe80::1" and "2001:db8::1" whichever parser
// read them.
std::string v6Text(const std::uint8_t* bytes)
{
    char text[INET6_ADDRSTRLEN] {};
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

// Counts the set bits wherever they stand, so the result equals a prefix length for a contiguous
// mask: four bytes of 0xFF and one of 0xF0 give 32 + 4 = 36.
int maskBits(const std::uint8_t* mask, std::size_t size)
{
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        bits += __builtin_popcount(mask[i]);
    }
    return bits;
}

// "-" for a refused text, else "[!]any", "[!]v4 network/mask" or "[!]v6 network/bits".
std::string daemonsRead(const std::string& text)
{
    // Zeroed so that the two frees at the end get null pointers, on which free does nothing, if a
    // refused text leaves the struct unfilled.
    tv_ip_t ip {};
    const int result = TV_IsValidIP(text.c_str(), &ip);
    std::string shown = "-";
    if (result != 0)
    {
        shown = ip.negated ? "!" : "";
        // Tested before the address family, because "any" is shown without a network. The row
        // "!any" expects "!any", so ip.ip has to hold the word without its exclamation mark, which
        // is reported by negated.
        if (strcmp(ip.ip, "any") == 0)
        {
            shown += "any";
        }
        else if (ip.is_ipv6)
        {
            // is_ipv6 decides which struct network points to; the cast must follow it, since the
            // two have different layouts.
            const auto* net = static_cast<const tv_ipv6_net_t*>(ip.network);
            shown += "v6 " + v6Text(net->address) + "/" + std::to_string(maskBits(net->netmask, 16));
        }
        else
        {
            const auto* net = static_cast<const tv_ipv4_net_t*>(ip.network);
            shown += "v4 " + v4Text(net->address) + "/" + v4Text(net->netmask);
        }
    }
    // Reached for refused texts too. By now shown holds its own copy of whatever it needed from
    // the two buffers.
    free(ip.ip);
    free(ip.network);
    return shown;
}

// Writes the module's reading in the same notation as daemonsRead, so that one expected string
// serves both parsers.
std::string moduleReads(const std::string& text)
{
    const auto rule = AddressRule::parse(text);
    if (!rule)
    {
        return "-";
    }
    std::string shown = rule->negated() ? "!" : "";
    if (const auto* v4 = std::get_if<AddressRule::Ipv4Network>(&rule->range()))
    {
        shown += "v4 " + v4Text(htonl(v4->network)) + "/" + v4Text(htonl(v4->mask));
    }
    else if (const auto* v6 = std::get_if<AddressRule::Ipv6Network>(&rule->range()))
    {
        shown += "v6 " + v6Text(v6->network.data()) + "/" + std::to_string(maskBits(v6->mask.data(), 16));
    }
    else
    {
        // A range that holds neither network type is the rule for any address.
        shown += "any";
    }
    return shown;
}
} // namespace

// The daemons and the module read each key-file address text alike: whatever names one address or network,
// also as earlier versions wrote it (a zone, a prefix with leading zeros, "::/0", a dotted quad in IPv6).
TEST(AddressRule, ParserTable)
{
    const struct
    {
        const char* text;
        const char* reading;
    } rows[] = {
        {"10.0.0.1", "v4 10.0.0.1/255.255.255.255"},
        {"10.1.2.3/8", "v4 10.0.0.0/255.0.0.0"},
        {"10.0.0.0/0", "v4 0.0.0.0/0.0.0.0"},
        {"10.0.0.1/32", "v4 10.0.0.1/255.255.255.255"},
        {"10.0.0.0/33", "-"},
        {"10.0.0.0/08", "v4 10.0.0.0/255.0.0.0"},
        {"10.0.0.0/00", "v4 0.0.0.0/0.0.0.0"},
        {"10.0.0.0/255.0.0.0", "v4 10.0.0.0/255.0.0.0"},
        {"10.0.0.1/255.0.255.0", "v4 10.0.0.0/255.0.255.0"},
        {"10.0.0.0/255.000.0.0", "-"},
        {"010.0.0.1", "-"},
        {"10.0.0.01", "-"},
        {"2001:db8::1", "v6 2001:db8::1/128"},
        {"2001:db8::/32", "v6 2001:db8::/32"},
        {"2001:db8::/064", "v6 2001:db8::/64"},
        {"2001:db8::1/128", "v6 2001:db8::1/128"},
        {"2001:db8::1/129", "-"},
        {"2001:db8::1/0", "v6 ::/0"},
        {"::/0", "v6 ::/0"},
        {"::", "v6 ::/128"},
        {"2001:0db8::1", "v6 2001:db8::1/128"},
        {"02001:db8::1", "-"},
        {"1:2:3:4:5:6:7::", "v6 1:2:3:4:5:6:7:0/128"},
        {"FE80::1", "v6 fe80::1/128"},
        {"fe80::1%eth0", "v6 fe80::1/128"},
        {"fe80::1%eth0/64", "v6 fe80::/64"},
        {"::ffff:10.0.0.1", "v4 10.0.0.1/255.255.255.255"},
        {"::FFFF:10.0.0.0/8", "v4 10.0.0.0/255.0.0.0"},
        {"0:0:0:0:0:ffff:10.0.0.1", "v4 10.0.0.1/255.255.255.255"},
        {"::1.2.3.4", "v6 ::1.2.3.4/128"},
        {"64:ff9b::1.2.3.4", "v6 64:ff9b::102:304/128"},
        {"any", "any"},
        {"!any", "!any"},
        {"ANY", "-"},
        {"any/8", "-"},
        {"!10.0.0.0/8", "!v4 10.0.0.0/255.0.0.0"},
        {"!2001:db8::/32", "!v6 2001:db8::/32"},
        {"!!10.0.0.1", "-"},
        {"!", "-"},
        {"", "-"},
        {" ", "-"},
        {" 10.0.0.1", "-"},
        {"10.0.0.1 ", "-"},
        {"10.0.0.1\n", "-"},
        {"10.0.0.1x", "-"},
        {"10.0.0.0/8x", "-"},
        {"10.0.0.0/8/8", "-"},
        {"10.0.0.0/", "-"},
        {"10.0.0.0/-1", "-"},
        {"10.0.0.0/+8", "-"},
        {"2001:db8::/255.0.0.0", "-"},
        {"host.example", "-"},
    };
    for (const auto& row : rows)
    {
        // Both readings are compared with the literal and not with each other, so a mistake shared
        // by both parsers fails as well. The quotes in the message make blanks and the empty text
        // visible.
        EXPECT_EQ(daemonsRead(row.text), row.reading) << "'" << row.text << "'";
        EXPECT_EQ(moduleReads(row.text), row.reading) << "'" << row.text << "'";
    }
}

namespace
{
// Returns 1 if the rule parses and admits the peer, else 0. The && keeps TV_IPMatches from running
// on a struct the parser refused, and the frees run on either outcome.
int daemonsAdmit(const char* rule, const char* peer)
{
    tv_ip_t ip {};
    const int admitted = TV_IsValidIP(rule, &ip) != 0 && TV_IPMatches(peer, &ip) != 0;
    free(ip.ip);
    free(ip.network);
    return admitted;
}
} // namespace

// Whether a peer's address text passes a rule. The module reads its peer as the
// daemons' socket layer prints one (mapped IPv4 reduced, no zone), so only those differ.
TEST(AddressRule, PeerTable)
{
    const struct
    {
        const char* rule;
        const char* peer;
        int daemons;
        int module;
    } rows[] = {
        {"any", "10.0.0.1", 1, 1},
        {"any", "2001:db8::1", 1, 1},
        {"any", "not an address", 0, 0},
        {"any", "", 0, 0},
        {"!any", "10.0.0.1", 0, 0},
        {"!any", "not an address", 0, 0},
        {"10.0.0.0/8", "10.200.0.1", 1, 1},
        {"10.0.0.0/8", "::ffff:10.1.1.1", 0, 1},
        {"10.0.0.0/8", "2001:db8::1", 0, 0},
        {"::ffff:10.0.0.1", "10.0.0.1", 1, 1},
        {"!10.0.0.0/8", "11.0.0.1", 1, 1},
        {"!10.0.0.0/8", "2001:db8::1", 1, 1},
        {"!10.0.0.0/8", "garbage", 0, 0},
        {"!10.0.0.0/8", "", 0, 0},
        {"2001:db8::/32", "2001:DB8::5", 1, 1},
        {"2001:db8::/32", "2001:0DB8:0000:0000:0000:0000:0000:0005", 1, 1},
        {"2001:db8::/32", "10.0.0.1", 0, 0},
        {"fe80::/64", "fe80::1", 1, 1},
        {"fe80::/64", "fe80::1%eth0", 0, 1},
        {"2001:db8::1/0", "10.0.0.1", 0, 0},
        {"10.0.0.0/0", "::1", 0, 0},
    };
    for (const auto& row : rows)
    {
        const auto rule = AddressRule::parse(row.rule);
        SCOPED_TRACE(std::string(row.rule) + " <- '" + row.peer + "'");
        EXPECT_EQ(daemonsAdmit(row.rule, row.peer), row.daemons);
        // The rule is tested before it is dereferenced, so a text that fails to parse counts as 0
        // and shows up in rows that expect 1.
        EXPECT_EQ(rule && rule->matches(row.peer) ? 1 : 0, row.module);
    }
}
