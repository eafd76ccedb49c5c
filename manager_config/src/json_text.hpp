// compactJson, findMember and the pointer lookup the configuration library shares.
#pragma once
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace manager_config
{
// The value written by RapidJSON's plain writer.
std::string compactJson(const rapidjson::Value& value);

// The member of exactly that name (any bytes), or null.
const rapidjson::Value* findMember(const rapidjson::Value& object, std::string_view name);

// The value at an RFC 6901 pointer ("" is the root), or null.
const rapidjson::Value* findValue(const rapidjson::Value& root, std::string_view pointer);

// The text of a string value; empty for null or any other type.
std::string_view stringOrEmpty(const rapidjson::Value* value);
} // namespace manager_config
