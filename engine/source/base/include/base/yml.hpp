// YAML to JSON and back for the engine's content documents, with alias cycle limits.
#pragma once
#include <string>

#include <rapidjson/document.h>
#include <yaml-cpp/yaml.h>

// Conversion between YAML nodes and the JSON values the engine's documents
// are stored in. A document whose aliases make a collection contain itself
// has no finite form: every operation here refuses it with a
// std::runtime_error reading "YAML alias cycle: ...", and one whose aliases
// expand to more than 200,000 nodes with "YAML aliases expand to more than ...".
namespace yml
{
// The single document of a YAML text or file; none or several throw.
rapidjson::Document yamlStringToJson(const std::string& yamlStr);
rapidjson::Document yamlFileToJson(const std::string& filepath);

// Maps become objects (keys in order), sequences arrays, null or undefined
// nodes null, scalars typed by yamlScalarToJsonValue. A key written twice in
// one map throws std::runtime_error "YAML key 'k' at line N is already set at
// line M of the same mapping".
rapidjson::Value yamlToJsonValue(const YAML::Node& root, rapidjson::Document::AllocatorType& allocator);

// A quoted or block scalar (tag "!") is a string; otherwise the first of
// int, int64, double and bool that reads the text, else the text itself.
rapidjson::Value yamlScalarToJsonValue(const YAML::Node& node, rapidjson::Document::AllocatorType& allocator);

YAML::Node jsonValueToYaml(const rapidjson::Value& value);
YAML::Node jsonScalarToYaml(const rapidjson::Value& value);

// A copy whose maps, at every level reached through maps, list their keys in
// ascending byte order; sequences and what they hold are kept as they are.
YAML::Node sortYamlKeys(const YAML::Node& node);

// Parses the first document of the text and emits it in block style,
// indented by 2; parser errors read "Error parsing yml string: ...".
std::string formatYamlString(const std::string& yaml, bool sortKeys);
} // namespace yml
