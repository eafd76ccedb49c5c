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
} // namespace manager_config
