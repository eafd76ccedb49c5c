#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace base::utils
{
// True when inet_pton accepts the text; the address (network byte order) goes to `out` when given.
bool isIPv4(const std::string& text, std::uint32_t* out = nullptr);
bool isIPv6(const std::string& text, std::array<std::uint8_t, 16>* out = nullptr);

// Dotted IPv4 text to host order, first part in the top byte.
// Throws std::invalid_argument "Invalid IPv4 address format".
std::uint32_t ipv4ToUInt(const std::string& text);

// Dotted mask (taken as is) or prefix length 0..32 to a host-order mask.
// Throws std::invalid_argument "Invalid IPv4 mask format" and the errors of std::stoi.
std::uint32_t ipv4MaskToUInt(const std::string& mask);

// 10/8, 172.16/12, 192.168/16 and 127/8; throws as ipv4ToUInt.
bool isPrivateIPv4(const std::string& text);

// ::1, fe80::/10 and fc00::/7; throws std::invalid_argument "Invalid IPv6 address".
bool isPrivateIPv6(const std::string& text);
} // namespace base::utils
