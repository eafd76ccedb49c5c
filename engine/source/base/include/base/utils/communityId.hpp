// The Community ID of a flow, for the builder's community id helper.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <base/error.hpp>

namespace base::utils
{
// One side of a flow while its Community ID is computed.
struct FlowEndpoint
{
    std::string address;
    std::uint16_t port {0};
    std::uint8_t family {0};
    std::array<std::uint8_t, 16> bytes {};
    std::size_t length {0};

    // Throws std::invalid_argument on empty or unparsable address text.
    void setAddress(const std::string& text);
};

// Community ID version 1 of a flow: "1:" and the Base64 SHA-1 of the ordered
// endpoints, so both directions get the same id. For ICMP and ICMPv6 the ports
// carry type and code; a type with a reply type is paired with it, any other
// type is one-way and keeps its direction. Protocols other than TCP, UDP, SCTP,
// ICMP and ICMPv6 have no ports: theirs are checked but left out of the hash.
// Only the low 16 bits of the seed count.
std::variant<std::string, base::Error> communityId(const std::string& sourceAddress,
                                                   const std::string& destinationAddress,
                                                   std::uint64_t sourcePort,
                                                   std::uint64_t destinationPort,
                                                   std::uint8_t protocol,
                                                   std::uint32_t seed = 0);
} // namespace base::utils
