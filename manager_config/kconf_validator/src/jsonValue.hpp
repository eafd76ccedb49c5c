// The validator's instance types and value comparisons, as draft-04 defines them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rapidjson/document.h>

namespace kconf_validator
{
// Instance types as draft-04 names them; a number written without fraction
// or exponent is an integer.
enum class JsonType : unsigned
{
    Null = 1U << 0,
    Boolean = 1U << 1,
    Object = 1U << 2,
    Array = 1U << 3,
    String = 1U << 4,
    Number = 1U << 5,
    Integer = 1U << 6
};

JsonType typeOf(const rapidjson::Value& value);
const char* typeName(JsonType type);

// Negative, 0 or positive as a is below, equal to or above b (both numbers).
int compareNumbers(const rapidjson::Value& a, const rapidjson::Value& b);
bool isMultipleOf(const rapidjson::Value& value, const rapidjson::Value& divisor);

// Equality of JSON values: numbers by value, objects regardless of member order.
bool equalValues(const rapidjson::Value& a, const rapidjson::Value& b);
// Equal values give equal hashes.
std::uint64_t hashValue(const rapidjson::Value& value);

std::size_t codePoints(std::string_view utf8);
} // namespace kconf_validator
