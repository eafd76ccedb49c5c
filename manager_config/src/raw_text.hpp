#pragma once
#include <optional>
#include <string_view>

#include <manager_config/error.hpp>

namespace manager_config
{
// Checks what the XML parser lets pass: "--" inside a comment and a raw
// "&" that starts no character or entity reference.
std::optional<Error> checkRawText(std::string_view text);
} // namespace manager_config
