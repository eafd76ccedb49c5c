// Tests of community_id (both directions, failures, refusals) and of ip_version.
#include <gtest/gtest.h>

#include "builders/helpers/networkFlow.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// Runs the flow hash and the IP version helper on JSON events and compares payloads and traces.
// The hash takes five arguments whose position gives their role: source IP, destination IP, source
// port, destination port, protocol. This shared list reads all five from the event; tests that
// need a literal or a wrong argument pass their own list. Faults visible in the arguments or in
// the schema types are refused at build time, and those in the event's values become failures with
// payload null.
const OpArgs FLOW {ref("s.ip"), ref("d.ip"), ref("s.port"), ref("d.port"), ref("proto")};

// The default arguments suit events with s, d and proto members; a caller passes others to replace
// a reference, as with the literal protocol below.
Outcome communityId(const std::string& event, const OpArgs& args = FLOW)
{
    return map(opBuilderHelperNetworkCommunityId, args, event.c_str());
}
} // namespace

TEST(CommunityIdHelper, HashesTheFlowEitherWay)
{
    // Published example: TCP 1.2.3.4:1122 -> 5.6.7.8:3344.
    const auto forward =
        communityId(R"({"s": {"ip": "1.2.3.4", "port": 1122}, "d": {"ip": "5.6.7.8", "port": 3344}, "proto": 6})");
    expectOutcome(forward, true, R"("1:wCb3OG7yAFWelaUydu0D+125CLM=")", "op -> Success");
    // The same flow with its two ends exchanged. Equal hashes mean that the ends are brought into
    // one order before hashing, so both directions of a connection get one ID.
    const auto backward =
        communityId(R"({"s": {"ip": "5.6.7.8", "port": 3344}, "d": {"ip": "1.2.3.4", "port": 1122}, "proto": 6})");
    EXPECT_EQ(backward.json, forward.json);
    // The event has no proto member, so the protocol can come from the literal argument alone.
    const auto literal = communityId(R"({"s": {"ip": "1.2.3.4", "port": 1122}, "d": {"ip": "5.6.7.8", "port": 3344}})",
                                     {ref("s.ip"), ref("d.ip"), ref("s.port"), ref("d.port"), val("6")});
    EXPECT_EQ(literal.json, forward.json);
    // ICMP with both ports absent: ports 0 and 0.
    EXPECT_TRUE(communityId(R"({"s": {"ip": "1.2.3.4"}, "d": {"ip": "5.6.7.8"}, "proto": 1})").success);
}

TEST(CommunityIdHelper, Failures)
{
    // Several events have more than one fault, and the trace shows which check comes first.
    // Protocol 300 is reported although the ports are missing too, and source port 0 is reported
    // before the mixed address families. An absent port counts as 0, which TCP refuses in the
    // sixth case, while ICMP accepts it in the test above. A protocol given as the string "6" gets
    // the same trace as a missing one.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"d": {"ip": "5.6.7.8"}, "proto": 6})", "op -> Reference '/s/ip' not found"},
        {R"({"s": {"ip": 1}, "d": {"ip": "5.6.7.8"}, "proto": 6})", "op -> Reference '/s/ip' must be a string"},
        {R"({"s": {"ip": "1.2.3.4"}, "d": {"ip": "5.6.7.8"}, "proto": "6"})", "op -> Reference '/proto' not found"},
        {R"({"s": {"ip": "1.2.3.4"}, "d": {"ip": "5.6.7.8"}, "proto": 300})",
         "op -> network.iana_number out of range (expected 0..255)"},
        {R"({"s": {"ip": "1.2.3.4", "port": "80"}, "d": {"ip": "5.6.7.8"}, "proto": 6})",
         "op -> Reference '/s/port' must be a number"},
        {R"({"s": {"ip": "1.2.3.4"}, "d": {"ip": "5.6.7.8", "port": 80}, "proto": 6})",
         "op -> source.port out of range (expected 1..65535)"},
        {R"({"s": {"ip": "1.2.3.4", "port": 0}, "d": {"ip": "::1", "port": 80}, "proto": 6})",
         "op -> source.port out of range (expected 1..65535)"},
        {R"({"s": {"ip": "1.2.3.4", "port": -1}, "d": {"ip": "5.6.7.8", "port": 80}, "proto": 17})",
         "op -> source.port out of range (expected 1..65535)"},
        {R"({"s": {"ip": "1.2.3.4", "port": 1}, "d": {"ip": "::1", "port": 80}, "proto": 6})",
         "op -> Algorithm requires both IPs to be of the same family (IPv4 or IPv6)"},
        {R"({"s": {"ip": "", "port": 1}, "d": {"ip": "::1", "port": 80}, "proto": 6})",
         "op -> Failed to compute Community ID 'IP address is empty'"},
    };
    for (const auto& [event, trace] : cases)
    {
        expectOutcome(communityId(event), false, "null", trace);
    }
    // Text after a NUL byte belongs to the value: no address.
    const auto nul = communityId(R"({"s": {"ip": "1.2.3.4\u0000junk", "port": 1}, "d": {"ip": "5.6.7.8", "port": 80},
                                   "proto": 6})");
    expectOutcome(nul, false, "null", R"(op -> Failed to compute Community ID 'Invalid IP address format: 1.2.3.4\u0000junk')");
}

TEST(CommunityIdHelper, Refusals)
{
    expectRefusal(
        opBuilderHelperNetworkCommunityId, {ref("a"), ref("b"), ref("c"), ref("d")}, "Expected 5 arguments, got 4");
    expectRefusal(opBuilderHelperNetworkCommunityId,
                  {val(R"("1.2.3.4")"), ref("b"), ref("c"), ref("d"), val("6")},
                  "Expected argument 1 to be a reference");
    // The type name decides here: a field of type byte is refused as a port, while "num" is
    // accepted in the last check of this test.
    expectRefusal(opBuilderHelperNetworkCommunityId,
                  {ref("a"), ref("b"), ref("byte"), ref("d"), val("6")},
                  "Expected numeric reference but got reference 'byte' of type 'byte'");
    expectRefusal(opBuilderHelperNetworkCommunityId,
                  {ref("num"), ref("b"), ref("c"), ref("d"), val("6")},
                  "Expected 'string' reference but got reference 'num' of type 'number'");
    // One step outside each end of the range 0 to 255. A literal protocol is checked at build
    // time, with the same message that an event value gets.
    for (const char* protocol : {"256", "-1"})
    {
        expectRefusal(opBuilderHelperNetworkCommunityId,
                      {ref("a"), ref("b"), ref("c"), ref("d"), val(protocol)},
                      "network.iana_number out of range (expected 0..255)");
    }
    // A literal with a fraction part or in quotes is refused for its type, even though its value
    // would be in range.
    for (const char* protocol : {"6.0", R"("6")"})
    {
        expectRefusal(opBuilderHelperNetworkCommunityId,
                      {ref("a"), ref("b"), ref("c"), ref("d"), val(protocol)},
                      "Expected 'network.iana_number' argument to be a number");
    }
    // A field of type IP is accepted where a string is expected. The temporary fixture lives until
    // the end of the full expression, so its context is valid throughout the build.
    EXPECT_NO_THROW(
        opBuilderHelperNetworkCommunityId({ref("ip"), ref("b"), ref("num"), ref("d"), ref("p")}, HelperFixture().ctx));
}

TEST(IpVersionHelper, ClassifiesAddresses)
{
    // Both members are JSON texts, hence the inner quotes. An IPv4 address mapped into IPv6 is
    // classified by its written form, as IPv6.
    const std::pair<const char*, const char*> versions[] = {
        {R"("10.0.0.1")", R"("IPv4")"}, {R"("::1")", R"("IPv6")"}, {R"("::ffff:10.0.0.1")", R"("IPv6")"}};
    for (const auto& [address, version] : versions)
    {
        const auto event = fmt::format(R"({{"a": {}}})", address);
        expectOutcome(
            map(opBuilderHelperIPVersionFromIPStr, {ref("a")}, event.c_str()), true, version, "op -> Success");
    }
    // The whole string has to be an address. A trailing space is not trimmed, and a NUL is part of
    // the value even when nothing follows it, although a C string would end there and leave a
    // valid address.
    runCases(
        opBuilderHelperIPVersionFromIPStr,
        {
            {{ref("a")}, R"({"a": "10.0.0.1 "})", false, "null", "op -> Reference 'a' value is not a valid IP address"},
            {{ref("a")}, R"({"a": "300.1.1.1"})", false, "null", "op -> Reference 'a' value is not a valid IP address"},
            {{ref("a")},
             R"({"a": "10.0.0.1\u0000junk"})",
             false,
             "null",
             "op -> Reference 'a' value is not a valid IP address"},
            {{ref("a")}, R"({"a": "::1\u0000"})", false, "null", "op -> Reference 'a' value is not a valid IP address"},
            {{ref("a")}, R"({"a": 1})", false, "null", "op -> Reference 'a' is not a string"},
            {{ref("a")}, R"({})", false, "null", "op -> Reference 'a' not found"},
        });
    expectRefusal(opBuilderHelperIPVersionFromIPStr, {val("1")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperIPVersionFromIPStr, {ref("a"), ref("b")}, "Expected 1 arguments, got 2");
}
