// The configuration's schema problems: the first, all, their messages and file order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <manager_config/error.hpp>

namespace manager_config
{
// First violation of the embedded schema, or nothing.
std::optional<Error> firstSchemaProblem(const rapidjson::Value& document);

// Every violation, ordered as the offending values stand in the file.
Problems allSchemaProblems(const rapidjson::Value& document);

struct PositionedProblem
{
    std::string path;
    std::string message;
    std::uint64_t position;
    std::uint64_t sequence;
};

// Pointer text -> (open, close) numbers of a depth-first walk.
using PositionMap = std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

std::string problemMessage(std::string_view keyword, const rapidjson::Value* detail, std::string_view schemaPointer);
std::string innermostKeyword(const rapidjson::Value& report, std::string keyword, const rapidjson::Value*& detail);
bool expectsBoolean(const rapidjson::Value& detail);
std::string pointerText(const rapidjson::Pointer& pointer);
std::string refToPointer(std::string_view reference);
std::string escapeToken(std::string_view name);
std::string_view stringMember(const rapidjson::Value& object, std::string_view name);
void numberPositions(const rapidjson::Value& value, const std::string& pointer, std::uint64_t& counter, PositionMap& map);
void recordProblem(std::string_view keyword,
                   const rapidjson::Value& detail,
                   const PositionMap& map,
                   std::vector<PositionedProblem>& problems);

// Turns a validator error report into problems in file order.
Problems orderedProblems(const rapidjson::Value& report, const rapidjson::Value& document);
} // namespace manager_config
