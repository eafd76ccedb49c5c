// deriveHkdf: the HKDF-SHA256 key of an enrollment secret under one of the agents' labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <jwt_profile/secureBytes.hpp>

namespace jwt_profile::v1::enroll::detail
{

/// HKDF-SHA256 (extract and expand, default salt) of the secret into 32 bytes,
/// with info = label followed by one byte 1. Empty for a null or empty secret,
/// a label over 31 bytes, or when HKDF is unavailable or fails.
std::optional<SecureBytes> deriveHkdf(const std::uint8_t* secret, std::size_t secretLength, std::string_view label);

} // namespace jwt_profile::v1::enroll::detail
