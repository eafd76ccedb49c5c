// The identifier rule of content UUIDs and the check of UUID lists.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace cm::store
{
// Text every broken-identifier message carries in place of the value.
inline constexpr std::string_view IDENTIFIER_RULE =
    "it must be non-empty, at most 256 characters long and must not contain control characters";

// 1 to 256 bytes, none below 32 nor 127; bytes from 128 up are allowed.
bool isValidIdentifier(std::string_view text);

// Every entry a valid identifier and none repeated; throws std::runtime_error
// naming the label ("Decoder", "KVDB", "Integration", "Output", "Filter").
void checkUUIDList(const std::vector<std::string>& uuids, std::string_view label);
} // namespace cm::store
