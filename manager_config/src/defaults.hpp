// applyDefaults and resolveRef, which complete the configuration from the schema.
#pragma once
#include <rapidjson/document.h>

namespace manager_config
{
// Follows a local "$ref" (an RFC 6901 pointer after "#") from `root`, chains
// included; the node itself when it holds none or the walk fails.
const rapidjson::Value& resolveRef(const rapidjson::Value& node, const rapidjson::Value& root);

// Adds every default reachable through "properties" that the instance lacks;
// never changes a member that is present.
void applyDefaults(const rapidjson::Value& node,
                   const rapidjson::Value& root,
                   rapidjson::Value& instance,
                   rapidjson::Document::AllocatorType& allocator);
} // namespace manager_config
