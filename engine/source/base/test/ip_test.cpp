// Tests of the IP helpers (family, IPv4 parse, masks, private ranges) and the IANA table.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <arpa/inet.h>

#include <base/utils/ianaProtocol.hpp>
#include <base/utils/ipUtils.hpp>

using namespace base::utils;

namespace
{
// Checks the address helpers with literal inputs on both sides of each boundary, then the IANA
// protocol table in both directions. Parsing and masks are compared as host-order integers, and
// refused input by its exception. The helper here returns the message of a std::invalid_argument
// only, so cases that throw another type are tested with EXPECT_THROW.
std::string invalidArgument(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::invalid_argument& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(IpUtilsTest, FamilyTests)
{
    std::uint32_t v4 = 0;
    EXPECT_TRUE(isIPv4("1.2.3.4", &v4));
    // The family test writes the address in network byte order, unlike ipv4ToUInt below, which
    // gives host order.
    EXPECT_EQ(v4, htonl(0x01020304));
    EXPECT_FALSE(isIPv4("1.2.3"));
    EXPECT_FALSE(isIPv4("::1"));

    std::array<std::uint8_t, 16> v6 {};
    EXPECT_TRUE(isIPv6("fe80::1", &v6));
    EXPECT_EQ(v6[0], 0xFE);
    EXPECT_EQ(v6[15], 0x01);
    EXPECT_FALSE(isIPv6("1.2.3.4"));
    EXPECT_FALSE(isIPv6(""));

    // inet_pton would stop at the NUL byte.
    EXPECT_FALSE(isIPv4(std::string("1.2.3.4\0x", 9)));
    EXPECT_FALSE(isIPv6(std::string("::1\0x", 5)));
    // Longer than any valid IPv6 text.
    EXPECT_FALSE(isIPv6(std::string(80, ':')));
}

TEST(IpUtilsTest, Ipv4ToUInt)
{
    EXPECT_EQ(ipv4ToUInt("1.2.3.4"), 0x01020304U);
    EXPECT_EQ(ipv4ToUInt("255.255.255.255"), 0xFFFFFFFFU);
    EXPECT_EQ(ipv4ToUInt("0.0.0.0"), 0U);
    // Leading zeros stay decimal.
    EXPECT_EQ(ipv4ToUInt("010.001.000.009"), 0x0A010009U);
    for (const std::string text : {"1.2.3.4x", "1.2.3", "256.1.1.1", "1.2.3.-1", "", "a.b.c.d",
                                   // A wrapped int would read 10.0.0.1.
                                   "4294967306.0.0.1", "4294967296.0.0.1", " 10.0.0.1", "10.0.0.1 ", "+10.0.0.1",
                                   "10.+0.0.1", "10. 0.0.1", "0010.0.0.1", "10..0.0.1", "10.0.0.1.", ".10.0.0.1",
                                   "10.0.0.1.5", "1.2.3.4\n", "0x0A.0.0.1", "\xd9\xa1.0.0.1"})
    {
        EXPECT_EQ(invalidArgument([&] { ipv4ToUInt(text); }), "Invalid IPv4 address format") << text;
    }
}

TEST(IpUtilsTest, Ipv4Mask)
{
    // A bare number is a prefix length: 24 sets the top 24 bits. Both ends matter, as shifting a
    // 32-bit value by 32 is undefined in C++.
    EXPECT_EQ(ipv4MaskToUInt("24"), 0xFFFFFF00U);
    EXPECT_EQ(ipv4MaskToUInt("0"), 0U);
    EXPECT_EQ(ipv4MaskToUInt("32"), 0xFFFFFFFFU);
    EXPECT_EQ(ipv4MaskToUInt("1"), 0x80000000U);
    // A dotted mask is taken as written, even when its set bits are not contiguous.
    EXPECT_EQ(ipv4MaskToUInt("255.0.255.0"), 0xFF00FF00U);
    EXPECT_EQ(invalidArgument([] { ipv4MaskToUInt("33"); }), "Invalid IPv4 mask format");
    EXPECT_EQ(invalidArgument([] { ipv4MaskToUInt("24x"); }), "Invalid IPv4 mask format");
    EXPECT_EQ(invalidArgument([] { ipv4MaskToUInt("-1"); }), "Invalid IPv4 mask format");
    // Dotted text goes through the address parser, so the message speaks of an address, not a
    // mask.
    EXPECT_EQ(invalidArgument([] { ipv4MaskToUInt("255.0.0"); }), "Invalid IPv4 address format");
    EXPECT_THROW(ipv4MaskToUInt("abc"), std::invalid_argument);
    // std::out_of_range does not derive from std::invalid_argument, so a caller that catches only
    // the latter misses this case.
    EXPECT_THROW(ipv4MaskToUInt("99999999999"), std::out_of_range);
}

TEST(IpUtilsTest, PrivateRanges)
{
    for (const std::string ip : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1"})
    {
        EXPECT_TRUE(isPrivateIPv4(ip)) << ip;
    }
    for (const std::string ip : {"172.32.0.1", "8.8.8.8", "192.169.0.1", "11.0.0.1"})
    {
        EXPECT_FALSE(isPrivateIPv4(ip)) << ip;
    }
    // The wrong family is an error, not a plain false.
    EXPECT_THROW(isPrivateIPv4("::1"), std::invalid_argument);

    // febf::1 lies in the last block of fe80::/10, which fec0::1 is just past; fc00::/7 also
    // covers fd12::1.
    for (const std::string ip : {"::1", "fe80::1", "febf::1", "fd12::1", "fc00::1"})
    {
        EXPECT_TRUE(isPrivateIPv6(ip)) << ip;
    }
    for (const std::string ip : {"::2", "fec0::1", "2001:db8::1", "::ffff:10.0.0.1"})
    {
        EXPECT_FALSE(isPrivateIPv6(ip)) << ip;
    }
    EXPECT_EQ(invalidArgument([] { isPrivateIPv6("10.0.0.1"); }), "Invalid IPv6 address");
}

TEST(IanaProtocolTest, LookupsBothWays)
{
    EXPECT_EQ(protocolNumberToName(6), "tcp");
    EXPECT_EQ(protocolNumberToName(58), "ipv6-icmp");
    EXPECT_EQ(protocolNumberToName(147), "bit-emu");
    // Numbers without a name give an empty optional.
    EXPECT_FALSE(protocolNumberToName(61));
    EXPECT_FALSE(protocolNumberToName(200));

    const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> names {
        {"TCP", 6},
        {"Udp_Lite", 136},
        {"ICMPv6", 58},
        {"ip in ip", 94},
        {"ipv6 icmp", 58},
        {"a/n", 107},
        {"ax.25", 93},
        {"tp++", 39},
        {"nonsense", std::nullopt},
    };
    for (const auto& [name, number] : names)
    {
        // Case and the choice of separator do not matter, and two spellings may share a number, as
        // both forms of 58 do.
        EXPECT_EQ(protocolNameToNumber(name), number) << name;
    }

    std::size_t named = 0;
    for (std::size_t n = 0; n < ianaProtocolNames.size(); ++n)
    {
        if (ianaProtocolNames[n])
        {
            ++named;
            // Each name must lead back to its own number, which also rules out two numbers sharing
            // a name.
            EXPECT_EQ(protocolNameToNumber(*ianaProtocolNames[n]), n);
        }
    }
    EXPECT_EQ(named, 143U);
    EXPECT_EQ(protocolNameMap().size(), 143U);
}
