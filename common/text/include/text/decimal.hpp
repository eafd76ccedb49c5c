// parseDecimalUint32, the strict decimal reader of agent numbers and counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace portald::common
{

/// One or more decimal digits (leading zeros allowed, no sign, nothing else)
/// whose value fits 32 bits unsigned.
std::optional<std::uint32_t> parseDecimalUint32(std::string_view text) noexcept;

} // namespace portald::common
