// Tests of the IP filters: versions, public addresses, networks and their errors.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

TEST(IpFilter, Versions)
{
    // A missing field and one of another type share this trace, so it can't tell the two apart.
    const char* notString = "[{}] -> Failure: Target field '_t' not found or is not a string";
    runCases("_t", "is_ipv4", {},
             {
                 {R"({"_t": "1.2.3.4"})", true, "[{}] -> Success"},
                 {R"({"_t": "::1"})", false, "{} -> Failure: IP address is not IPv4"},
                 {R"({"_t": "1.2.3.4 "})", false, "{} -> Failure: IP address is not IPv4"},
                 {R"({"_t": "1.2.3.4\u0000x"})", false, "{} -> Failure: IP address is not IPv4"},
                 {R"({"_t": 16909060})", false, notString},
                 {R"({})", false, notString},
             });
    runCases("_t", "is_ipv6", {},
             {
                 {R"({"_t": "::ffff:1.2.3.4"})", true, "[{}] -> Success"},
                 {R"({"_t": "2001:db8::1"})", true, "[{}] -> Success"},
                 {R"({"_t": "1.2.3.4"})", false, "{} -> Failure: IP address is not IPv6"},
                 {R"({"_t": "[::1]"})", false, "{} -> Failure: IP address is not IPv6"},
             });
    expectBuildError("_t", "is_ipv4", {text("x")}, "Expected 0 arguments, got 1");
    // The token: an address test on a field of another schema type.
    EXPECT_THROW(buildFilter("num", "is_ipv6", {}, false), std::runtime_error);
    // The same call builds on an address field, so the throw above comes from the type of num and
    // not from the helper or its arguments.
    EXPECT_NO_THROW(buildFilter("ip", "is_ipv6", {}, false));
}

TEST(IpFilter, PublicAddresses)
{
    // Owns the event texts. It is filled completely before c_str() is taken below, because a
    // growing vector moves its strings and can leave earlier pointers dangling.
    std::vector<std::pair<std::string, bool>> addresses;
    for (const auto* ip : {"8.8.8.8", "172.32.0.1", "169.254.1.1", "0.0.0.0", "::", "::ffff:10.0.0.1", "2001:db8::1"})
    {
        addresses.emplace_back(fmt::format(R"({{"_t": "{}"}})", ip), true);
    }
    for (const auto* ip : {"10.1.2.3", "172.31.255.255", "192.168.0.1", "127.0.0.1", "::1", "fe80::1", "fd00::1"})
    {
        addresses.emplace_back(fmt::format(R"({{"_t": "{}"}})", ip), false);
    }
    std::vector<FilterCase> cases;
    // Bound by reference: with a copy, the pointer put into the case would die at the end of each
    // pass.
    for (const auto& [event, isPublic] : addresses)
    {
        cases.push_back({event.c_str(), isPublic, isPublic ? "{} -> Success" : "{} -> Failure: IP address is not public"});
    }
    // Text that is no address gets its own failure, distinct from an address that is not public.
    cases.push_back({R"({"_t": "1.2.3"})", false, "{} -> Failure: Not a valid IP address"});
    cases.push_back({R"({"_t": 1})", false, "{} -> Failure: Target field '_t' not found or not a string"});
    runCases("_t", "is_public_ip", {}, cases);
}

TEST(IpFilter, Networks)
{
    const char* outside = "[{}] -> Failure: IP address is not in any of the networks";
    // Host bits of a network are dropped.
    runCases("_t", "in_cidr", {text("10.0.0.5/8")},
             {
                 {R"({"_t": "10.200.0.1"})", true, "[{}] -> Success"},
                 {R"({"_t": "11.0.0.1"})", false, outside},
                 {R"({"_t": 10})", false, "[{}] -> Failure: Target field '_t' not found"},
                 {R"({"_t": "2001:db8::1"})", false,
                  "[{}] -> Failure: IPv4 address '2001:db8::1' could not be converted to int: Invalid IPv4 address format"},
                 // What a scanf pattern let through.
                 {R"({"_t": "4294967306.0.0.1"})", false,
                  "[{}] -> Failure: IPv4 address '4294967306.0.0.1' could not be converted to int: Invalid IPv4 "
                  "address format"},
                 {R"({"_t": " 10.0.0.1"})", false,
                  "[{}] -> Failure: IPv4 address ' 10.0.0.1' could not be converted to int: Invalid IPv4 address format"},
                 {R"({"_t": "+10.0.0.1"})", false,
                  "[{}] -> Failure: IPv4 address '+10.0.0.1' could not be converted to int: Invalid IPv4 address format"},
             });
    runCases("_t", "in_cidr", {text("192.168.1.0/255.255.255.0"), val(R"("172.16.0.0/12")"), text("0.0.0.0/32")},
             {
                 {R"({"_t": "192.168.1.77"})", true, "[{}] -> Success"},
                 {R"({"_t": "172.31.0.1"})", true, "[{}] -> Success"},
                 {R"({"_t": "0.0.0.0"})", true, "[{}] -> Success"},
                 {R"({"_t": "192.168.2.1"})", false, outside},
             });
    // A /0 network matches any IPv4 address. It is an edge case for mask code, since shifting a
    // 32-bit value by 32 is undefined in C++.
    runCases("_t", "in_cidr", {text("0.0.0.0/0")}, {{R"({"_t": "255.1.2.3"})", true, "[{}] -> Success"}});
}

TEST(IpFilter, NetworkErrors)
{
    // These lack the slash, the address or the mask, so they are refused for their shape before
    // any part is parsed.
    for (const auto* network : {"10.0.0.0", "/8", "10.0.0.0/"})
    {
        // The doubled braces come out of fmt::format as a plain {}, left for expectBuildError,
        // while the network is filled in here.
        expectBuildError("_t", "in_cidr", {text(network)},
                         fmt::format("{{}} function: Expected a CIDR string ('a.b.c.d/nn') as parameter 1 but got '{}'",
                                     network));
    }
    // These have the right shape but a part that doesn't parse. The reason "stoi" is the text of
    // the exception std::stoi throws when no digit is found. A mask with dots is read as an
    // address, so 255.0.0 gives the address error.
    const std::pair<const char*, const char*> invalid[] = {
        {"10.0.0.0/33", "Invalid IPv4 mask format"},
        {"10.0.0.0/8x", "Invalid IPv4 mask format"},
        {"10.0.0.0/x", "stoi"},
        {"10.0.0/8", "Invalid IPv4 address format"},
        {"10.0.0.0/255.0.0", "Invalid IPv4 address format"},
        {"4294967306.0.0.1/8", "Invalid IPv4 address format"},
        {" 10.0.0.0/8", "Invalid IPv4 address format"},
        {"+10.0.0.0/8", "Invalid IPv4 address format"},
    };
    for (const auto& [network, reason] : invalid)
    {
        expectBuildError("_t", "in_cidr", {text(network)},
                         fmt::format("{{}} function: '{}' is not a valid IPv4 network: {}", network, reason));
    }
    // Parameters are counted from 1 and checked one by one: a valid first network doesn't hide a
    // bad second one.
    expectBuildError("_t", "in_cidr", {text("10.0.0.0/8"), val("8")},
                     "{} function: Expected a CIDR string ('a.b.c.d/nn') as parameter 2 but got 8");
    expectBuildError("_t", "in_cidr", {text("10.0.0.0/8"), ref("_n")}, "Expected argument 2 to be a value");
    // Builds 151 equal arguments, one more than the limit.
    expectBuildError("_t", "in_cidr", OpArgs(151, text("10.0.0.0/8")), "Expected between 1 and 150 arguments, got 151");
}
