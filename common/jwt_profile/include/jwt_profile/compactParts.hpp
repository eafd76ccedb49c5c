// CompactParts and splitCompact: the three parts of a compact JWS, for the token verifiers.
#pragma once

#include <cstddef>
#include <string_view>

namespace jwt_profile::v1
{

/// Views into a compact JWS; valid as long as the token text.
struct CompactParts
{
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
    std::string_view signingInput; ///< header "." payload
};

constexpr std::size_t kMaxTokenBytes = 4096;
constexpr std::size_t kSignatureBytes = 32;

/// Splits header.payload.signature: at most 4096 bytes, exactly two dots,
/// non-empty canonical header and payload, a canonical 32-byte signature.
bool splitCompact(std::string_view token, CompactParts& out);

} // namespace jwt_profile::v1
