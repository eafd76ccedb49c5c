// Tests of the Community ID against published and independent vectors, both directions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <base/utils/communityId.hpp>

using base::utils::communityId;

namespace
{
// IP protocol numbers as they appear in the packet header; the value goes into the hash, so it
// must be exact.
constexpr std::uint8_t ICMP = 1;
constexpr std::uint8_t TCP = 6;
constexpr std::uint8_t UDP = 17;
constexpr std::uint8_t ICMPV6 = 58;
constexpr std::uint8_t SCTP = 132;

// Turns an error into text that can't equal an expected ID starting with "1:", so a failed
// comparison prints the reason instead of std::get throwing.
std::string idOf(const std::variant<std::string, base::Error>& result)
{
    if (std::holds_alternative<base::Error>(result))
    {
        return "error: " + std::get<base::Error>(result).message;
    }
    return std::get<std::string>(result);
}

// The counterpart for the error cases: an unexpected success becomes "no error" and fails the
// comparison with the expected message.
std::string errorOf(const std::variant<std::string, base::Error>& result)
{
    return std::holds_alternative<base::Error>(result) ? std::get<base::Error>(result).message : "no error";
}
} // namespace

// Values published with the version 1 description of the Community ID.
TEST(CommunityIdTest, PublishedVectorsInBothDirections)
{
    // For the ICMP and ICMPv6 rows the two port fields carry the message type and code, so 8 and 0
    // stand for an echo request and 0 and 0 for its reply.
    struct Flow
    {
        std::uint8_t protocol;
        std::string source, destination;
        std::uint64_t sourcePort, destinationPort;
        std::uint32_t seed;
        std::string expected;
    };
    // A row and its reverse share one expected ID, which checks that direction doesn't matter. The
    // third row repeats the first flow with seed 1 and expects a different ID, so the seed must
    // reach the hash.
    const std::vector<Flow> flows {
        {TCP, "128.232.110.120", "66.35.250.204", 34855, 80, 0, "1:LQU9qZlK+B5F3KDmev6m5PMibrg="},
        {TCP, "66.35.250.204", "128.232.110.120", 80, 34855, 0, "1:LQU9qZlK+B5F3KDmev6m5PMibrg="},
        {TCP, "128.232.110.120", "66.35.250.204", 34855, 80, 1, "1:3V71V58M3Ksw/yuFALMcW0LAHvc="},
        {UDP, "192.168.1.52", "8.8.8.8", 54585, 53, 0, "1:d/FP5EW3wiY1vCndhwleRRKHowQ="},
        {UDP, "8.8.8.8", "192.168.1.52", 53, 54585, 0, "1:d/FP5EW3wiY1vCndhwleRRKHowQ="},
        // Echo request and its reply.
        {ICMP, "192.168.0.89", "192.168.0.1", 8, 0, 0, "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="},
        {ICMP, "192.168.0.1", "192.168.0.89", 0, 0, 0, "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="},
        // Neighbour solicitation and advertisement.
        {ICMPV6, "fe80::200:86ff:fe05:80da", "fe80::260:97ff:fe07:69ea", 135, 0, 0, "1:dGHyGvjMfljg6Bppwm3bg0LO8TY="},
        {ICMPV6, "fe80::260:97ff:fe07:69ea", "fe80::200:86ff:fe05:80da", 136, 0, 0, "1:dGHyGvjMfljg6Bppwm3bg0LO8TY="},
    };
    for (const auto& f : flows)
    {
        EXPECT_EQ(idOf(communityId(f.source, f.destination, f.sourcePort, f.destinationPort, f.protocol, f.seed)),
                  f.expected)
            << f.source << " -> " << f.destination;
    }
}

// Values from an independent implementation (data/ids/community_id_vectors.py): each flow
// and its reverse direction, TCP, UDP, SCTP, ICMP and ICMPv6, paired and one-way types.
TEST(CommunityIdTest, IndependentVectors)
{
    // The macro has to expand to a string literal, since the path is joined by literal
    // concatenation at compile time.
    std::ifstream file(KELTO_TEST_DATA_DIR "/ids/community_id.tsv");
    // ASSERT ends the test here; with EXPECT an unopened file would go on to the loop and add a
    // second, misleading failure about the count.
    ASSERT_TRUE(file.is_open());
    std::string line;
    int checked = 0;
    while (std::getline(file, line))
    {
        if (line.empty() || line.front() == '#')
        {
            continue;
        }
        std::istringstream fields(line);
        // Read as unsigned because `>>` into a std::uint8_t would take a single character: "17"
        // would give the code of '1'. The value is narrowed only in the call.
        unsigned protocol = 0;
        std::string source, destination, expected;
        std::uint64_t sourcePort = 0, destinationPort = 0;
        std::uint32_t seed = 0;
        fields >> protocol >> source >> destination >> sourcePort >> destinationPort >> seed >> expected;
        EXPECT_EQ(idOf(communityId(source, destination, sourcePort, destinationPort, static_cast<std::uint8_t>(protocol), seed)),
                  expected)
            << line;
        ++checked;
    }
    // A file that opens but holds few or no vectors would otherwise pass without checking much.
    EXPECT_GE(checked, 30);
}

TEST(CommunityIdTest, HashInputLayoutAndOrdering)
{
    // 10.0.0.2:443 -> 10.0.0.1:51000 swaps: the smaller address leads with its port.
    const unsigned char input[16] = {0x00, 0x00, 0x0a, 0x00, 0x00, 0x01, 0x0a, 0x00,
                                     0x00, 0x02, 0x06, 0x00, 0xc7, 0x38, 0x01, 0xbb};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(input, sizeof(input), digest);
    // Base64 turns the 20 digest bytes into 28 characters, and EVP_EncodeBlock adds a terminating
    // zero, which makes 29.
    unsigned char encoded[29] = {};
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    const std::string expected = "1:" + std::string(reinterpret_cast<char*>(encoded));

    const auto forward = idOf(communityId("10.0.0.2", "10.0.0.1", 443, 51000, TCP));
    EXPECT_EQ(forward, expected);
    // Two characters of "1:" and 28 of base64.
    EXPECT_EQ(forward.size(), 30U);
    EXPECT_EQ(idOf(communityId("10.0.0.1", "10.0.0.2", 51000, 443, TCP)), expected);

    // Only the low 16 bits of the seed count.
    EXPECT_EQ(idOf(communityId("10.0.0.1", "10.0.0.2", 51000, 443, TCP, 0x10000)), expected);
}

TEST(CommunityIdTest, OneWayIcmpKeepsItsDirection)
{
    // Destination unreachable has no reply type: the two directions are different flows.
    const auto there = idOf(communityId("192.168.0.89", "192.168.0.1", 3, 1, ICMP));
    const auto back = idOf(communityId("192.168.0.1", "192.168.0.89", 3, 1, ICMP));
    EXPECT_NE(there, back);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It shows that `there` is an ID and not an error text, which the inequality alone would not.
    EXPECT_EQ(there.rfind("1:", 0), 0U);
}

TEST(CommunityIdTest, Errors)
{
    const std::vector<std::pair<std::variant<std::string, base::Error>, std::string>> cases {
        {communityId("10.0.0.1", "10.0.0.2", 0, 80, TCP), "source.port out of range (expected 1..65535)"},
        {communityId("10.0.0.1", "10.0.0.2", 80, 0, UDP), "destination.port out of range (expected 1..65535)"},
        {communityId("10.0.0.1", "10.0.0.2", 0, 0, SCTP), "source.port out of range (expected 1..65535)"},
        {communityId("10.0.0.1", "10.0.0.2", 65536, 80, 47), "source.port out of range (expected 0..65535)"},
        {communityId("10.0.0.1", "10.0.0.2", 256, 0, ICMP), "source.port out of range (expected 0..255)"},
        {communityId("::1", "::2", 128, 256, ICMPV6), "destination.port out of range (expected 0..255)"},
        {communityId("10.0.0.1", "::1", 1, 2, TCP),
         "Algorithm requires both IPs to be of the same family (IPv4 or IPv6)"},
        {communityId("", "10.0.0.1", 1, 2, TCP), "Failed to compute Community ID 'IP address is empty'"},
        {communityId("10.0.0.1", "10.0.0", 1, 2, TCP),
         "Failed to compute Community ID 'Invalid IP address format: 10.0.0'"},
        {communityId(std::string("10.0.0.1\0junk", 13), "10.0.0.2", 1, 2, TCP),
         R"(Failed to compute Community ID 'Invalid IP address format: 10.0.0.1\u0000junk')"},
        {communityId("10.0.0.1", std::string("::2\0", 4), 1, 2, TCP),
         R"(Failed to compute Community ID 'Invalid IP address format: ::2\u0000')"},
    };
    for (const auto& [result, message] : cases)
    {
        EXPECT_EQ(errorOf(result), message);
    }
}
