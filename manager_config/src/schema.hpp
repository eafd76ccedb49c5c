#pragma once
#include <string_view>

#include <rapidjson/document.h>

namespace manager_config
{
// The embedded schema parsed once; every caller shares the same document.
const rapidjson::Document& schemaDocument();

// Parses a schema text; throws std::runtime_error unless it is exactly one
// JSON value.
rapidjson::Document parseSchemaText(std::string_view text);
} // namespace manager_config
