// The Community ID v1 hash: endpoint order, ICMP type pairs, ports by protocol, seed.
#include <base/utils/communityId.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace base::utils
{
namespace
{
// Computes a flow hash that is the same for both directions of a conversation. The ports are
// checked against the protocol's range, the addresses are parsed into bytes, and the two endpoints
// are put in a fixed order. Seed, addresses, protocol and ports are then packed into one buffer,
// hashed with SHA-1 and written as base64 after "1:". Bad input ends as a base::Error, also where
// the address parser throws.
constexpr std::uint8_t PROTO_ICMP = 1;
constexpr std::uint8_t PROTO_TCP = 6;
constexpr std::uint8_t PROTO_UDP = 17;
constexpr std::uint8_t PROTO_ICMPV6 = 58;
constexpr std::uint8_t PROTO_SCTP = 132;

// Both ends are inclusive.
struct PortRange
{
    std::uint64_t low;
    std::uint64_t high;
};

// Published version 1 hashes ports only for these protocols.
bool hasPorts(std::uint8_t protocol)
{
    return protocol == PROTO_ICMP || protocol == PROTO_ICMPV6 || protocol == PROTO_TCP || protocol == PROTO_UDP
           || protocol == PROTO_SCTP;
}

PortRange portRange(std::uint8_t protocol)
{
    switch (protocol)
    {
        case PROTO_ICMP:
        // ICMP carries its type and code in the two port arguments, and each is a single byte on
        // the wire.
        case PROTO_ICMPV6: return {0, 255};
        case PROTO_TCP:
        case PROTO_UDP:
        case PROTO_SCTP: return {1, 65535};
        // Other protocols have their ports checked but not hashed.
        default: return {0, 65535};
    }
}

// The reply type of an ICMP request/reply pair; none for one-way types.
std::optional<std::uint16_t> icmpCounterpart(std::uint8_t protocol, std::uint16_t type)
{
    if (protocol == PROTO_ICMP)
    {
        switch (type)
        {
            case 8: return 0;   // echo request
            case 0: return 8;   // echo reply
            case 13: return 14; // timestamp
            case 14: return 13;
            case 15: return 16; // information request
            case 16: return 15;
            case 10: return 9;  // router solicitation
            case 9: return 10;  // router advertisement
            case 17: return 18; // address mask request
            case 18: return 17;
            default: return std::nullopt;
        }
    }
    // Reached for ICMPv6 alone, as compute asks only for the two ICMP protocols. Each pair is
    // listed both ways, so request and reply find each other.
    switch (type)
    {
        case 128: return 129; // echo request
        case 129: return 128; // echo reply
        case 130: return 131; // multicast listener query
        case 131: return 130; // multicast listener report
        case 133: return 134; // router solicitation
        case 134: return 133; // router advertisement
        case 135: return 136; // neighbour solicitation
        case 136: return 135; // neighbour advertisement
        case 139: return 140; // node information query
        case 140: return 139; // node information response
        case 144: return 145; // home agent address discovery request
        case 145: return 144; // home agent address discovery reply
        default: return std::nullopt;
    }
}

void putBigEndian16(std::uint8_t* out, std::uint16_t value)
{
    // Shifting gives network byte order on any host: 443 is 0x01BB and becomes 01 BB.
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::variant<std::string, base::Error> compute(const std::string& sourceAddress,
                                               const std::string& destinationAddress,
                                               std::uint64_t sourcePort,
                                               std::uint64_t destinationPort,
                                               std::uint8_t protocol,
                                               std::uint32_t seed)
{
    const auto range = portRange(protocol);
    const auto rangeText = fmt::format("{}..{}", range.low, range.high);
    // Checked on the 64-bit values, before the cast to 16 bits below could wrap 65537 to 1.
    if (sourcePort < range.low || sourcePort > range.high)
    {
        return base::Error {fmt::format("source.port out of range (expected {})", rangeText)};
    }
    if (destinationPort < range.low || destinationPort > range.high)
    {
        return base::Error {fmt::format("destination.port out of range (expected {})", rangeText)};
    }

    FlowEndpoint first;
    FlowEndpoint second;
    first.setAddress(sourceAddress);
    second.setAddress(destinationAddress);
    first.port = static_cast<std::uint16_t>(sourcePort);
    second.port = static_cast<std::uint16_t>(destinationPort);
    if (first.family != second.family)
    {
        return base::Error {"Algorithm requires both IPs to be of the same family (IPv4 or IPv6)"};
    }

    bool oneWay = false;
    if (protocol == PROTO_ICMP || protocol == PROTO_ICMPV6)
    {
        // Type in the source port; the reply type, or the code for one-way types, in the other.
        const auto counterpart = icmpCounterpart(protocol, first.port);
        oneWay = !counterpart.has_value();
        if (counterpart)
        {
            second.port = *counterpart;
        }
    }

    // One-way ICMP types have no reply to match, so they keep the given direction and their code.
    if (!oneWay)
    {
        const int order = std::memcmp(first.bytes.data(), second.bytes.data(), first.length);
        // The bytes are in network order, so memcmp orders addresses by value. With equal
        // addresses the lower port goes first: 5000 to 80 on one host is hashed as 80 to 5000.
        if (order > 0 || (order == 0 && second.port < first.port))
        {
            std::swap(first, second);
        }
    }

    const std::size_t length = first.length;
    // Sized for the longest input, IPv6 with ports: 2 seed bytes, 32 address bytes, protocol,
    // padding and 4 port bytes make 40.
    std::array<std::uint8_t, 40> input {};
    // Only the low 16 bits of the seed count, so 65537 hashes like 1.
    putBigEndian16(input.data(), static_cast<std::uint16_t>(seed & 0xFFFF));
    std::memcpy(input.data() + 2, first.bytes.data(), length);
    std::memcpy(input.data() + 2 + length, second.bytes.data(), length);
    input[2 + 2 * length] = protocol;
    input[3 + 2 * length] = 0;
    // For IPv4 this is 12: the protocol sits at offset 10, the zero byte at 11, and ports would
    // follow at 12 and 14.
    std::size_t inputSize = 4 + 2 * length;
    if (hasPorts(protocol))
    {
        putBigEndian16(input.data() + inputSize, first.port);
        putBigEndian16(input.data() + inputSize + 2, second.port);
        inputSize += 4;
    }

    std::array<unsigned char, SHA_DIGEST_LENGTH> digest {};
    if (SHA1(input.data(), inputSize, digest.data()) == nullptr)
    {
        return base::Error {"Failed to compute SHA1 digest"};
    }

    // 20 digest bytes make 28 base64 characters, plus one for the NUL that EVP_EncodeBlock writes
    // but does not count in its result.
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded {};
    const int size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    return "1:" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(size));
}
} // namespace

void FlowEndpoint::setAddress(const std::string& text)
{
    if (text.empty())
    {
        throw std::invalid_argument("IP address is empty");
    }
    // An IPv4 address fills only 4 of the bytes, so the rest must not keep an earlier IPv6 value.
    bytes.fill(0);
    // inet_pton would stop at a NUL byte and accept what comes before it; the
    // message shows the byte escaped, as a C string would end there too.
    if (text.find('\0') != std::string::npos)
    {
        std::string shown;
        for (const char c : text)
        {
            shown += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        }
        throw std::invalid_argument("Invalid IP address format: " + shown);
    }
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
    {
        family = 4;
        length = 4;
    }
    else if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
    {
        family = 6;
        length = 16;
    }
    else
    {
        throw std::invalid_argument("Invalid IP address format: " + text);
    }
    // Set last, so text that fails to parse never gets here.
    address = text;
}

std::variant<std::string, base::Error> communityId(const std::string& sourceAddress,
                                                   const std::string& destinationAddress,
                                                   std::uint64_t sourcePort,
                                                   std::uint64_t destinationPort,
                                                   std::uint8_t protocol,
                                                   std::uint32_t seed)
{
    try
    {
        return compute(sourceAddress, destinationAddress, sourcePort, destinationPort, protocol, seed);
    }
    catch (const std::exception& e)
    {
        // Wraps the parser's exceptions; range and family errors are returned by compute directly
        // and keep their own text.
        return base::Error {fmt::format("Failed to compute Community ID '{}'", e.what())};
    }
}
} // namespace base::utils
