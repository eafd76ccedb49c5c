// checkRawText and the UTF-8 check of the configuration's text before it is parsed.
#pragma once
#include <optional>
#include <string_view>

#include <manager_config/error.hpp>

namespace manager_config
{
// Checks what the XML parser lets pass: "--" inside a comment, a raw "&"
// that starts no character or entity reference, and a character reference
// to what is no Unicode character (a surrogate, past U+10FFFF).
std::optional<Error> checkRawText(std::string_view text);

// Refuses bytes that are no well-formed UTF-8, with the line of the first.
std::optional<Error> checkUtf8(std::string_view text);
} // namespace manager_config
