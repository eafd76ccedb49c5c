// The IANA protocol table: numbers to keywords and back, and name normalising.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base::utils
{
// Lower-case IANA keyword of every assigned protocol number.
extern const std::array<std::optional<std::string_view>, 256> ianaProtocolNames;

// Keyword to number, built on first use.
const std::unordered_map<std::string_view, std::uint8_t>& protocolNameMap();

std::optional<std::string_view> protocolNumberToName(std::uint8_t number);

// Normalised name (see normalizeProtocolName) to its number.
std::optional<std::uint8_t> protocolNameToNumber(std::string_view name);

// Lower case, "_" and blanks to "-", and the aliases icmpv6, udp-lite and ip-in-ip
// to the table's ipv6-icmp, udplite and ipip.
std::string normalizeProtocolName(std::string_view name);
} // namespace base::utils
