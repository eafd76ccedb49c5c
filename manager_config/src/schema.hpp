// The configuration schema's document and its compiled form, for every check.
#pragma once
#include <string_view>

#include <rapidjson/document.h>

namespace kconf_validator
{
class Schema;
}

namespace manager_config
{
// The embedded schema parsed once; every caller shares the same document.
const rapidjson::Document& schemaDocument();

// The schema document compiled once for the validator.
const kconf_validator::Schema& compiledSchema();

// Parses a schema text; throws std::runtime_error unless it is exactly one
// JSON value.
rapidjson::Document parseSchemaText(std::string_view text);
} // namespace manager_config
