// SchemaHints, what the schema says of an element, for the XML conversion.
#pragma once
#include <string_view>

#include <rapidjson/document.h>

namespace manager_config
{
// What the schema says about one element; pointers refer into the
// process-wide schema document.
struct SchemaHints
{
    bool isBoolean = false;
    bool isInteger = false;
    bool isNumber = false;
    bool isArray = false;
    bool isObject = false;
    const rapidjson::Value* items = nullptr;
    const rapidjson::Value* enumValues = nullptr;
    const rapidjson::Value* properties = nullptr;
};

// Merges into `hints` what `node` (may be null) says; callers pass depth 0.
void collectSchemaHints(const rapidjson::Value* node, SchemaHints& hints, int depth = 0);

// Hints of one schema node, collected from scratch.
SchemaHints hintsOf(const rapidjson::Value* node);

void noteTypeName(std::string_view name, SchemaHints& hints);

// The member `name` of a "properties" object, or null.
const rapidjson::Value* findProperty(const rapidjson::Value* properties, std::string_view name);
} // namespace manager_config
