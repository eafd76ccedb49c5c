// Tests of the "ip" and "ignore" parsers: addresses, checks without a target, repeats
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/ignore.hpp>
#include <hlp/parsers/ip.hpp>

#include "runParser.hpp"

using namespace hlp::parsers;
using namespace hlptest;

namespace
{
// Expected match with the address as written: the parser neither shortens nor changes the case of
// what it read.
Run address(std::string text, std::string remaining = "")
{
    return matched(std::move(remaining), R"({"f":")" + text + R"("})");
}
} // namespace

// Reading has two stages, and the table tells them apart. Text that the scan cannot take is a
// failure with the whole input left; text that it takes but that is no address is a match whose
// result is an error. So "1:2" fails, while "1:2:3" matches with an error.
TEST(IpIgnoreTest, Parse)
{
    const auto ip = getIPParser(params());
    // The target must be empty, since this factory refuses one.
    const auto ignore = getIgnoreParser(params({"ab"}, {}, ""));
    const struct
    {
        // A reference, so both parsers have to outlive the table.
        const hlp::parser::Parser& parser;
        std::string_view input;
        hlptest::Run expected;
    } cases[] = {
        {ip, "10.0.0.1 more", address("10.0.0.1", " more")},
        {ip, "::1", address("::1")},
        {ip, "fe80::1", address("fe80::1")},
        {ip, "2001:db8::", address("2001:db8::")},
        {ip, "::ffff:192.0.2.1", address("::ffff:192.0.2.1")},
        {ip, "1:2:3:4:5:6:7:8", address("1:2:3:4:5:6:7:8")},
        {ip, "2001:DB8:0:0:8:800:200C:417A]", address("2001:DB8:0:0:8:800:200C:417A", "]")},
        {ip, "fe80::1%eth0", address("fe80::1", "%eth0")},
        {ip, "1.2.3.4.5", address("1.2.3.4", ".5")},
        {ip, "1.2.3.1234", address("1.2.3.123", "4")},
        {ip, "0.0.0.0", address("0.0.0.0")},
        {ip, "255.255.255.255", address("255.255.255.255")},
        {ip, "10.0.0.10", address("10.0.0.10")},
        // Taken by the scan as four octets, still refused as inet_pton refuses them.
        {ip, "256.1.1.1", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1.2.3.256", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1.2.300.4", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "01.2.3.4", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1.2.3.00", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1.2.3.0999", matched("9", "error: Invalid IPv4 or IPv6 address")},
        {ip, "::ffff:1.2.3.256", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1:2:3", matched("", "error: Invalid IPv4 or IPv6 address")},
        {ip, "1:2", failed("1:2")},
        {ip, "12345::1", failed("12345::1")},
        {ip, "host", failed("host")},
        {ip, "", failed("")},
        {ignore, "ababx", matched("x", "null")},
        {ignore, "xab", failed("xab")},
        {ignore, "", failed("")},
        {ignore, "aB", failed("aB")},
    };
    for (const auto& c : cases)
    {
        // The rows share one test, so the input is added to the message to tell which one failed.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(c.parser, c.input), c.expected);
    }
}

// Dropping the target drops the written value, not the address check. Passing false to the run
// leaves the error without its text.
TEST(IpIgnoreTest, AddressIsCheckedWithoutTarget)
{
    const auto ip = getIPParser(params({}, {}, ""));
    EXPECT_EQ(run(ip, "10.0.0.1"), matched("", "null"));
    EXPECT_EQ(run(ip, "300.0.0.1"), matched("", "error: Invalid IPv4 or IPv6 address"));
    EXPECT_EQ(run(ip, "300.0.0.1", false), matched("", "error: "));
    EXPECT_EQ(run(ip, "1.02.3.4"), matched("", "error: Invalid IPv4 or IPv6 address"));
}

TEST(IpIgnoreTest, FactoriesRefuseWrongParameters)
{
    // An empty string still counts as an argument.
    expectRefused([] { getIPParser(params({""})); }, "The IP parser does not accept any argument");
    const auto ignoreText = "Ignore parser requires exactly one parameter, with the string to match";
    expectRefused([] { getIgnoreParser(params({"a", "b"}, {}, "")); }, ignoreText);
    expectRefused([] { getIgnoreParser(params({""}, {}, "")); }, ignoreText);
    // Both the missing string and the target are wrong here; the message shows that the string is
    // checked first.
    expectRefused([] { getIgnoreParser(params({}, {}, "/f")); }, ignoreText);
    expectRefused([] { getIgnoreParser(params({"ab"}, {}, "/f")); }, "Ignore parser does not support targetField");
}
