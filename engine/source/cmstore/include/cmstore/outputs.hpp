// Output definitions read from the outputs root, for the namespace store and the
// engine's configuration test.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <base/json.hpp>

// Output definitions: YAML files grouped in one directory per output set
// under the outputs root, with the set "default" always present.
namespace cm::store
{
// Builds one output document as a route would, throwing what it cannot build.
using OutputBuild = std::function<void(const json::Json& document)>;

// One output document per ".yml"/".yaml" file of the directory, keyed "name",
// "parents", "check" first. Throws std::runtime_error at the first bad file,
// also one that build, when given, refuses.
std::vector<json::Json> readOutputFiles(const std::filesystem::path& directory, const OutputBuild& build = {});

// Checks the whole outputs root, each file built by build when given; the
// first failure as text, never throws.
std::optional<std::string> loadOutputsFromDirectory(const std::filesystem::path& root, const OutputBuild& build = {});

// The checked output with only "name", "parents", "definitions", "check",
// "outputs", "enabled" and "id". Throws std::runtime_error naming the broken rule.
json::Json normalizeOutputDocument(const json::Json& document);
} // namespace cm::store
