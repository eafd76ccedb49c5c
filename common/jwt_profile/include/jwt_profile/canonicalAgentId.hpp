// CanonicalAgentId: an agent number and its zero-padded text, as a token's kid names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jwt_profile::v1
{

/// An agent number and its text as the key file writes it: at least three
/// digits, zero-padded (1 is "001", 1000 is "1000").
struct CanonicalAgentId
{
    explicit CanonicalAgentId(std::uint32_t value);

    std::uint32_t number;
    std::string text;

    /// The id whose canonical text is exactly the given text (1 to 10 digits,
    /// within 32 bits, no extra or missing padding); none otherwise.
    static std::optional<CanonicalAgentId> fromCanonicalText(std::string_view text);
};

} // namespace jwt_profile::v1
