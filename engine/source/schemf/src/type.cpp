// The names and JSON types of the schema types and their lookups.
#include <schemf/type.hpp>

#include <array>

namespace schemf
{
namespace
{
// Translates schema types to and from names and to a JSON type, using the enum's number as the
// array index. The order here must therefore match the enum: "date" stands at 14, and so does its
// JSON type in the next table. Too many names fail to compile, but too few leave empty names at
// the end without an error.
constexpr std::array<std::string_view, typeCount> kNames {
    "boolean",       "byte",          "short",      "integer",       "long",
    "float",         "half_float",    "scaled_float", "double",      "keyword",
    "text",          "match_only_text", "wildcard", "constant_keyword", "date",
    "date_nanos",    "ip",            "binary",     "object",        "nested",
    "flat_object",   "geo_point",     "unsigned_long", "completion", "search_as_you_type",
    "token_count",   "semantic",      "join",       "knn_vector",    "sparse_vector",
    "rank_feature",  "rank_features", "percolator", "star_tree",     "derived",
    "integer_range", "long_range",    "float_range", "double_range", "date_range",
    "ip_range"};

using JType = json::Json::Type;

// Types 0 to 27; every later type has no JSON form.
constexpr std::array<JType, 28> kJsonTypes {
    JType::Boolean, JType::Number, JType::Number, JType::Number, JType::Number, JType::Number, JType::Number,
    JType::Number,  JType::Number, JType::String, JType::String, JType::String, JType::String, JType::String,
    JType::String,  JType::String, JType::String, JType::String, JType::Object, JType::Object, JType::Object,
    JType::Object,  JType::Number, JType::String, JType::String, JType::Number, JType::String, JType::Object};

int32_t indexOf(Type type)
{
    return static_cast<int32_t>(type);
}
} // namespace

std::string_view typeToStr(Type type)
{
    const auto index = indexOf(type);
    // Signed numbers let this one test catch negative values as well as those past the end, before
    // the array is read.
    if (index < 0 || index >= typeCount)
    {
        return "error";
    }
    return kNames[index];
}

Type strToType(std::string_view name)
{
    // The match is exact, so "Date" finds nothing and gives ERROR, which the Field constructor
    // refuses.
    for (int32_t index = 0; index < typeCount; ++index)
    {
        if (kNames[index] == name)
        {
            return static_cast<Type>(index);
        }
    }
    return Type::ERROR;
}

json::Json::Type typeToJType(Type type)
{
    const auto index = indexOf(type);
    // Gives a single JSON type even where more are accepted: GEO_POINT yields Object here, while
    // TypeTable also takes strings for it.
    if (index < 0 || index >= static_cast<int32_t>(kJsonTypes.size()))
    {
        return JType::Null;
    }
    return kJsonTypes[index];
}

bool isTextType(Type type)
{
    // These types share the plain string validator in TypeTable. DATE, IP and BINARY also travel
    // as strings but are left out, because each has its own validator.
    switch (type)
    {
        case Type::KEYWORD:
        case Type::TEXT:
        case Type::MATCH_ONLY_TEXT:
        case Type::WILDCARD:
        case Type::CONSTANT_KEYWORD:
        case Type::COMPLETION:
        case Type::SEARCH_AS_YOU_TYPE:
        case Type::SEMANTIC: return true;
        default: return false;
    }
}

bool hasProperties(Type type)
{
    // Decides where paths may descend and where Field allows properties. JOIN accepts JSON objects
    // in TypeTable, yet has no properties.
    return type == Type::OBJECT || type == Type::NESTED || type == Type::FLAT_OBJECT;
}
} // namespace schemf
