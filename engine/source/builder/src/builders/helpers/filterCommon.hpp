#pragma once
#include <memory>
#include <string>

#include <rapidjson/pointer.h>

#include <base/json.hpp>
#include <builder/parsers/argument.hpp>

// What the filter helpers share: they read the event in place through
// pointers parsed when the helper is built.
namespace builder::builders::opfilter
{
using Event = std::shared_ptr<const json::Json>;

inline rapidjson::Pointer pointerOf(const std::string& jsonPath)
{
    return json::makeJsonPointer(jsonPath.data(), jsonPath.size());
}

inline rapidjson::Pointer pointerOf(const Reference& field)
{
    return pointerOf(field.jsonPath());
}

// The root value of a literal's document.
inline const rapidjson::Value& rootOf(const json::Json& document)
{
    static const rapidjson::Pointer ROOT;
    return *document.at(ROOT);
}
} // namespace builder::builders::opfilter
