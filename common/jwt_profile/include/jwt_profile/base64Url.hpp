// Canonical unpadded base64url, as the agents' bearer tokens must spell their parts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jwt_profile::v1
{

/// Canonical unpadded base64url: URL-safe alphabet only, length mod 4 not 1,
/// unused bits of the last character zero; the empty text decodes to nothing.
std::optional<std::string> base64UrlDecodeCanonical(std::string_view text);

/// The text is canonical base64url of any length (not decoded).
bool isCanonicalBase64Url(std::string_view text);

/// The text is canonical base64url of exactly byteCount bytes (not decoded).
bool isCanonicalBase64UrlOf(std::string_view text, std::size_t byteCount);

} // namespace jwt_profile::v1
