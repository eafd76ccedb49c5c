// Tests of AddressRule: texts that are no rule, a match table, networks stored masked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portald/auth/addressRule.hpp>

using portald::auth::AddressRule;

TEST(AddressRule, TextsThatAreNoRule)
{
    for (const char* text : {"", "!", "ANY", "!ANY", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/100", "10.0.0.1//8",
                             "10.0.0.0/8/8", "10.0.0", "10.0.0.0.0", "256.0.0.1", "host.example", "10.0.0.0/-1",
                             "10.0.0.0/+8", "10.0.0.0/ff", "10.0.0.0/255.0.0", "10.0.0.0/::", "fe80::/129",
                             "fe80::/1x", "!!10.0.0.1", " 10.0.0.1", "10.0.0.1 "})
    {
        EXPECT_FALSE(AddressRule::parse(text)) << "'" << text << "'";
    }
}

// Sets each rule against peers it must admit and peers it must refuse.
TEST(AddressRule, MatchTable)
{
    struct Row
    {
        std::string rule;
        std::vector<std::string> admitted;
        std::vector<std::string> refused;
    };
    const Row rows[] = {
        {"any", {"10.0.0.1", "::1"}, {"not an address", ""}},
        {"!any", {}, {"10.0.0.1", "::1", "not an address"}},
        {"10.0.0.0/8", {"10.200.0.1", "::ffff:10.1.1.1"}, {"11.0.0.1", "2001:db8::1", "garbage"}},
        {"10.0.0.0/255.0.0.0", {"10.200.0.1"}, {"11.0.0.1"}},
        {"10.1.2.3/8", {"10.200.0.1"}, {"11.0.0.1"}},
        {"10.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"::1"}},
        {"10.0.0.1", {"10.0.0.1", "::ffff:10.0.0.1"}, {"10.0.0.2"}},
        {"10.0.0.1/255.0.255.0", {"10.9.0.9"}, {"10.9.1.9"}}, // a non-contiguous mask is taken as written
        {"::ffff:10.0.0.1", {"10.0.0.1", "::ffff:10.0.0.1"}, {"10.0.0.2"}},
        {"2001:db8::/32", {"2001:db8:1::5"}, {"2001:db9::1", "10.0.0.1"}},
        {"fe80::/64", {"fe80::1", "fe80::1%eth1"}, {"fe80:0:0:1::1"}},
        {"2001:db8::1/0", {"::1", "fe80::1"}, {"10.0.0.1"}},
        {"!10.0.0.0/8", {"11.0.0.1", "192.168.1.1", "2001:db8::1"}, {"10.0.0.1", "::ffff:10.0.0.1", "garbage", ""}},
        {"!10.0.0.1", {"10.0.0.2"}, {"10.0.0.1"}},
        {"!2001:db8::/32", {"2001:db9::1", "10.0.0.1"}, {"2001:db8::1", "nonsense"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.rule);
        const auto rule = AddressRule::parse(row.rule);
        // Ends the test on a rule that does not parse, as the lines below dereference it.
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->negated(), row.rule.front() == '!');
        for (const auto& peer : row.admitted)
        {
            EXPECT_TRUE(rule->matches(peer)) << peer;
        }
        for (const auto& peer : row.refused)
        {
            EXPECT_FALSE(rule->matches(peer)) << peer;
        }
    }
}

// Checks the stored form directly, which matching alone would not reveal: the host bits must
// already be cleared and IPv4 numbers be in host order.
TEST(AddressRule, NetworksAreStoredMasked)
{
    const auto v4 = AddressRule::parse("10.1.2.3/8");
    ASSERT_TRUE(v4);
    const auto& network = std::get<AddressRule::Ipv4Network>(v4->range());
    EXPECT_EQ(network.network, 0x0A000000U);
    EXPECT_EQ(network.mask, 0xFF000000U);

    const auto v6 = AddressRule::parse("2001:db8:ffff::1/36");
    ASSERT_TRUE(v6);
    const auto& six = std::get<AddressRule::Ipv6Network>(v6->range());
    // A /36 covers bytes 0 to 3 and the upper half of byte 4. The address has 0xFF in bytes 4 and
    // 5, so masking leaves 0xF0 and 0x00.
    EXPECT_EQ(six.network[4], 0xF0);
    EXPECT_EQ(six.network[5], 0x00);
    EXPECT_EQ(six.mask[4], 0xF0);
    EXPECT_EQ(six.mask[5], 0x00);
    EXPECT_EQ(six.mask[3], 0xFF);
}
