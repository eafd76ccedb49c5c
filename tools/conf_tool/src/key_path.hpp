// findKeyPath and printable, for kelto-manager-conf's get command.
#pragma once
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace conf_tool
{
// The value a dotted key path names (cluster.node_type is /cluster/node_type;
// empty segments are kept), or null: object members by exact name, array
// elements by canonical decimal index.
const rapidjson::Value* findKeyPath(const rapidjson::Value& root, std::string_view keyPath);

// Strings as plain text, booleans and null as words, anything else as
// compact JSON.
std::string printable(const rapidjson::Value& value);
} // namespace conf_tool
