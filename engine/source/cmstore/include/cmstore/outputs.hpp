// Output definitions read from the outputs root, for the namespace store and the
// engine's configuration test.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <base/json.hpp>

// Output definitions: YAML files grouped in one directory per output set
// under the outputs root, with the set "default" always present.
namespace cm::store
{
// One output document per ".yml"/".yaml" file of the directory, keyed "name",
// "parents", "check" first. Throws std::runtime_error at the first bad file.
std::vector<json::Json> readOutputFiles(const std::filesystem::path& directory);

// Checks the whole outputs root; the first failure as text, never throws.
std::optional<std::string> loadOutputsFromDirectory(const std::filesystem::path& root);

// The checked output with only "name", "parents", "definitions", "check",
// "outputs", "enabled" and "id". Throws std::runtime_error naming the broken rule.
json::Json normalizeOutputDocument(const json::Json& document);
} // namespace cm::store
