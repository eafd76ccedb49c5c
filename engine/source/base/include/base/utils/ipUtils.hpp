// IPv4 and IPv6 text checks, conversions, masks and private ranges, for the helpers.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::utils
{
// True when inet_pton accepts the text (a text holding a NUL byte never passes);
// the address (network byte order) goes to `out` when given.
bool isIPv4(std::string_view text, std::uint32_t* out = nullptr);
bool isIPv6(std::string_view text, std::array<std::uint8_t, 16>* out = nullptr);

// Dotted IPv4 text to host order, first part in the top byte: exactly four
// parts of one to three ASCII digits, each 0 to 255 (leading zeros stay
// decimal), single dots between, nothing around.
// Throws std::invalid_argument INVALID_IPV4_FORMAT; parseIPv4 answers empty instead.
inline constexpr const char* INVALID_IPV4_FORMAT = "Invalid IPv4 address format";
std::uint32_t ipv4ToUInt(std::string_view text);
std::optional<std::uint32_t> parseIPv4(std::string_view text) noexcept;

// Dotted mask (taken as is) or prefix length 0..32 to a host-order mask.
// Throws std::invalid_argument "Invalid IPv4 mask format" and the errors of std::stoi.
std::uint32_t ipv4MaskToUInt(const std::string& mask);

// 10/8, 172.16/12, 192.168/16 and 127/8; throws as ipv4ToUInt.
bool isPrivateIPv4(std::string_view text);

// ::1, fe80::/10 and fc00::/7; throws std::invalid_argument "Invalid IPv6 address".
bool isPrivateIPv6(std::string_view text);
} // namespace base::utils
