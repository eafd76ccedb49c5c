// The validator's JSON pointers: escaping, URI fragments and resolution in a document.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace kconf_validator
{
// "~" as "~0" and "/" as "~1".
std::string escapeToken(std::string_view token);

// "#" followed by the pointer text with every byte outside
// [A-Za-z0-9-._~/] percent-encoded.
std::string uriFragment(std::string_view pointerText);

// Decodes a URI fragment (without its "#") into the tokens of the JSON
// pointer it spells; nothing when it is not one.
std::optional<std::vector<std::string>> fragmentTokens(std::string_view fragment);

// The value the tokens lead to from root, or null.
const rapidjson::Value* resolveTokens(const rapidjson::Value& root, const std::vector<std::string>& tokens);

std::string pointerFromTokens(const std::vector<std::string>& tokens);

// RFC 3986 reference resolution, enough for schema ids and references.
std::string resolveUri(std::string_view base, std::string_view reference);
std::string withoutFragment(std::string_view uri);
} // namespace kconf_validator
