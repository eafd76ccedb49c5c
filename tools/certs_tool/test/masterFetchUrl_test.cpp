// Tests of the master's CA bundle URL, the generation text and quoted messages.
#include <gtest/gtest.h>

#include "certs_tool/masterFetch.hpp"

namespace manager_certs
{
namespace
{
// Checks masterCacertsUrl, parseGeneration and quotedForMessage by passing values in and comparing
// results. URL rows go through one loop, where an empty expected text selects the refusal branch
// and a filled one the success branch. The three tests share no state, so a row or test can be
// added or moved without affecting the others.
struct UrlCase
{
    std::string host;
    std::string port;
    std::string prefix;
    std::string expected; // empty: refused
    // Compared just for refused rows; rows that build a URL leave it empty.
    std::string reason;
};

TEST(MasterCacertsUrl, BuildsOrRefuses)
{
    // Bare IPv6 gains brackets while bracketed IPv6 keeps its own pair. Port 00443 loses its
    // zeros, and outer slashes of the prefix go while the inner ones of /a//b/ stay. The a/b row
    // also has a bad port, which fixes the order: the host is judged before the port.
    const std::vector<UrlCase> cases {
        {"::1", "443", "", "https://[::1]:443/cacerts", ""},
        {"[::1]", "443", "", "https://[::1]:443/cacerts", ""},
        {"master", "00443", "", "https://master:443/cacerts", ""},
        {"master", "1517", "///", "https://master:1517/cacerts", ""},
        {"master", "1517", "api/", "https://master:1517/api/cacerts", ""},
        {"master", "1517", "/a//b/", "https://master:1517/a//b/cacerts", ""},
        {"", "1517", "", "", "no master address configured (/cluster/nodes is empty); pass --master <host>"},
        {"[::1", "1", "", "", "the master address has unbalanced brackets: '[::1'"},
        {"::1]", "1", "", "", "the master address has unbalanced brackets: '::1]'"},
        {"[]", "1", "", "", "the master address has unbalanced brackets: '[]'"},
        {"[a]b]", "1", "", "", "the master address has unbalanced brackets: '[a]b]'"},
        {"a/b", "x", "", "", "the master address is not a host name or address: 'a/b'"},
        {"a@b", "1", "", "", "the master address is not a host name or address: 'a@b'"},
        {"a?b", "1", "", "", "the master address is not a host name or address: 'a?b'"},
        {"a#b", "1", "", "", "the master address is not a host name or address: 'a#b'"},
        {"a b", "1", "", "", "the master address is not a host name or address: 'a b'"},
        {"a\x01", "1", "", "", "the master address is not a host name or address: 'a\x01'"},
        {"m", "0", "", "", "the master's HTTPS port is not a number in 1-65535: '0'"},
        {"m", "65536", "", "", "the master's HTTPS port is not a number in 1-65535: '65536'"},
        {"m", "123456", "", "", "the master's HTTPS port is not a number in 1-65535: '123456'"},
        {"m", "8a", "", "", "the master's HTTPS port is not a number in 1-65535: '8a'"},
        {"m", "", "", "", "the master's HTTPS port is not a number in 1-65535: ''"},
    };
    for (const auto& c : cases)
    {
        std::string reason;
        auto url = masterCacertsUrl(MasterSource {c.host, c.port, c.prefix, {}}, reason);
        if (c.expected.empty())
        {
            EXPECT_FALSE(url) << c.host;
            EXPECT_EQ(reason, c.reason);
        }
        else
        {
            // Fatal, because the next line dereferences the result.
            ASSERT_TRUE(url) << c.host << " " << reason;
            EXPECT_EQ(*url, c.expected);
        }
    }
}

TEST(ParseGeneration, AcceptsOnlyPlainDecimal)
{
    EXPECT_EQ(parseGeneration("12"), 12);
    EXPECT_EQ(parseGeneration("-1"), -1);
    EXPECT_EQ(parseGeneration("9223372036854775807"), INT64_MAX);
    // 9223372036854775808 is INT64_MAX plus one, so overflow has to be refused rather than wrapped
    // or clamped. A lone minus sign, a plus sign and surrounding spaces are refused too.
    for (const char* text : {"", "-", "+5", "12a", " 1", "1 ", "9223372036854775808", "12345678901234567890"})
    {
        EXPECT_FALSE(parseGeneration(text)) << text;
    }
}

TEST(QuotedForMessage, EscapesControlBytesAndCuts)
{
    EXPECT_EQ(quotedForMessage("a\nb\x7f"), "a\\nb\\x7f");
    // 64 characters pass whole; the 65th causes the cut and adds the three dots.
    EXPECT_EQ(quotedForMessage(std::string(64, 'x')), std::string(64, 'x'));
    EXPECT_EQ(quotedForMessage(std::string(65, 'x')), std::string(64, 'x') + "...");
}
} // namespace
} // namespace manager_certs
