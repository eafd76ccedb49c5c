// The index field types of the schema, their names and JSON types.
#pragma once
#include <cstdint>
#include <string_view>

#include <base/json.hpp>

namespace schemf
{
// Index field types; every enumerator is named after its type name.
enum class Type : int32_t
{
    ERROR = -1,
    BOOLEAN = 0,
    BYTE,
    SHORT,
    INTEGER,
    LONG,
    FLOAT,
    HALF_FLOAT,
    SCALED_FLOAT,
    DOUBLE,
    KEYWORD,
    TEXT,
    MATCH_ONLY_TEXT,
    WILDCARD,
    CONSTANT_KEYWORD,
    DATE,
    DATE_NANOS,
    IP,
    BINARY,
    OBJECT,
    NESTED,
    FLAT_OBJECT,
    GEO_POINT,
    UNSIGNED_LONG,
    COMPLETION,
    SEARCH_AS_YOU_TYPE,
    TOKEN_COUNT,
    SEMANTIC,
    JOIN,
    KNN_VECTOR,
    SPARSE_VECTOR,
    RANK_FEATURE,
    RANK_FEATURES,
    PERCOLATOR,
    STAR_TREE,
    DERIVED,
    INTEGER_RANGE,
    LONG_RANGE,
    FLOAT_RANGE,
    DOUBLE_RANGE,
    DATE_RANGE,
    IP_RANGE
};

// Number of types, ERROR excluded; they are numbered 0 to typeCount - 1.
inline constexpr int32_t typeCount = 41;

// The type's name; "error" for anything outside 0..40.
std::string_view typeToStr(Type type);
// Exact, case-sensitive inverse of typeToStr; ERROR for any other text.
Type strToType(std::string_view name);

// The JSON type a field of the type holds; null for the types without one.
json::Json::Type typeToJType(Type type);

// keyword, text, match_only_text, wildcard, constant_keyword, completion,
// search_as_you_type and semantic: free text, whatever its indexing.
bool isTextType(Type type);

// Only object, nested and flat_object fields hold sub-fields.
bool hasProperties(Type type);
} // namespace schemf
