// The JSON value rules of the validator: types, integers, equality and lengths.
#include "jsonValue.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace kconf_validator
{
namespace
{
// RapidJSON keeps a number written as 1.0, or one too large for 64 bits, as a double, so neither
// passes here.
bool isInteger(const rapidjson::Value& value)
{
    return value.IsInt64() || value.IsUint64();
}

// Exact for every 64-bit integer on this platform's 64-bit mantissa.
long double widened(const rapidjson::Value& value)
{
    if (value.IsInt64())
    {
        return static_cast<long double>(value.GetInt64());
    }
    if (value.IsUint64())
    {
        return static_cast<long double>(value.GetUint64());
    }
    return static_cast<long double>(value.GetDouble());
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The explicit length keeps strings with embedded NULs whole. The view borrows from the value and
// must not outlive it.
std::string_view text(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}
} // namespace

// Gives exactly one bit. The integer 5 yields Integer without the Number bit, so a caller testing
// for "number" has to accept both.
JsonType typeOf(const rapidjson::Value& value)
{
    switch (value.GetType())
    {
        case rapidjson::kNullType: return JsonType::Null;
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return JsonType::Boolean;
        case rapidjson::kObjectType: return JsonType::Object;
        case rapidjson::kArrayType: return JsonType::Array;
        case rapidjson::kStringType: return JsonType::String;
        case rapidjson::kNumberType: return isInteger(value) ? JsonType::Integer : JsonType::Number;
    }
    return JsonType::Null;
}

const char* typeName(JsonType type)
{
    switch (type)
    {
        case JsonType::Null: return "null";
        case JsonType::Boolean: return "boolean";
        case JsonType::Object: return "object";
        case JsonType::Array: return "array";
        case JsonType::String: return "string";
        case JsonType::Number: return "number";
        case JsonType::Integer: return "integer";
    }
    return "";
}

// Pairs that share a 64-bit integer form are compared exactly. Mixed pairs, such as -1 with
// 18446744073709551615 or 1 with 1.0, fit neither branch and are compared as long double.
int compareNumbers(const rapidjson::Value& a, const rapidjson::Value& b)
{
    if (a.IsInt64() && b.IsInt64())
    {
        const auto x = a.GetInt64();
        const auto y = b.GetInt64();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.IsUint64() && b.IsUint64())
    {
        const auto x = a.GetUint64();
        const auto y = b.GetUint64();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const auto x = widened(a);
    const auto y = widened(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The integer branches use the remainder directly, so an integer divisor of 0 must not reach them.
bool isMultipleOf(const rapidjson::Value& value, const rapidjson::Value& divisor)
{
    if (value.IsUint64() && divisor.IsUint64())
    {
        return value.GetUint64() % divisor.GetUint64() == 0;
    }
    if (value.IsInt64() && divisor.IsInt64())
    {
        const auto d = divisor.GetInt64();
        // The lowest int64 % -1 overflows, which is undefined, and every integer is a multiple of
        // -1, so that divisor is answered before the division.
        return d == -1 || value.GetInt64() % d == 0;
    }
    const auto quotient = widened(value) / widened(divisor);
    // A floating division by zero ends here as infinity or NaN and counts as no multiple.
    if (!std::isfinite(quotient))
    {
        return false;
    }
    // Decimal divisors such as 0.01 are not exact in binary.
    const auto nearest = std::round(quotient);
    // The tolerance is absolute up to a quotient of 1 and grows with it beyond. 0.07 by 0.01 gives
    // nearly 7 and passes, while 0.075 by 0.01 gives about 7.5, which is 0.5 from the nearest
    // integer, and fails.
    return std::fabs(quotient - nearest) <= 1e-9L * std::fmax(1.0L, std::fabs(quotient));
}

// Numbers are settled by value before the types are looked at, so 1 equals 1.0 although typeOf
// tells them apart. Arrays and objects recurse.
bool equalValues(const rapidjson::Value& a, const rapidjson::Value& b)
{
    if (a.IsNumber() && b.IsNumber())
    {
        return compareNumbers(a, b) == 0;
    }
    if (a.GetType() != b.GetType())
    {
        return false;
    }
    switch (a.GetType())
    {
        case rapidjson::kStringType: return text(a) == text(b);
        case rapidjson::kArrayType:
        {
            if (a.Size() != b.Size())
            {
                return false;
            }
            for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            {
                if (!equalValues(a[i], b[i]))
                {
                    return false;
                }
            }
            return true;
        }
        case rapidjson::kObjectType:
        {
            // The loop looks up only a's members in b, so without this count {"a":1} would equal
            // {"a":1,"b":2}.
            if (a.MemberCount() != b.MemberCount())
            {
                return false;
            }
            for (const auto& member : a.GetObject())
            {
                const auto other = b.FindMember(member.name);
                if (other == b.MemberEnd() || !equalValues(member.value, other->value))
                {
                    return false;
                }
            }
            return true;
        }
        // Null, true and false are separate RapidJSON types, so the type check above has already
        // decided them.
        default: return true;
    }
}

// Has to stay in step with equalValues: whatever that function calls equal must hash alike here.
// The reverse does not hold, so a matching hash still needs an equalValues check.
std::uint64_t hashValue(const rapidjson::Value& value)
{
    if (value.IsNumber())
    {
        // Equal numbers of different representations meet at one long double.
        const auto number = widened(value);
        // 0 and -0.0 compare equal but differ in their bits, so both get one fixed hash.
        if (number == 0)
        {
            return 0x6e756d30ULL;
        }
        std::uint64_t bits = 0;
        // Narrowing may merge neighbours: 9007199254740993 and 9007199254740992 share a hash. That
        // is only a collision, as compareNumbers still separates them.
        const auto asDouble = static_cast<double>(number);
        std::memcpy(&bits, &asDouble, sizeof(bits));
        return mix(0x6e756dULL, bits);
    }
    switch (value.GetType())
    {
        case rapidjson::kNullType: return 0x6e756c6cULL;
        case rapidjson::kFalseType: return 0x66616c73ULL;
        case rapidjson::kTrueType: return 0x74727565ULL;
        case rapidjson::kStringType: return mix(0x737472ULL, std::hash<std::string_view> {}(text(value)));
        case rapidjson::kArrayType:
        {
            std::uint64_t seed = 0x617272ULL;
            for (const auto& item : value.GetArray())
            {
                // Each item is mixed into the running seed, so order counts, as it does in
                // equalValues.
                seed = mix(seed, hashValue(item));
            }
            return seed;
        }
        case rapidjson::kObjectType:
        {
            // Order-free: a sum of per-member hashes.
            std::uint64_t sum = 0x6f626aULL;
            for (const auto& member : value.GetObject())
            {
                // Name and value take different places in mix, which is not symmetric, so swapping
                // them normally changes the hash. The unsigned sum may wrap without harm.
                sum += mix(hashValue(member.name), hashValue(member.value));
            }
            return sum;
        }
        default: return 0;
    }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9 and counts as 1.
// Malformed input is not detected.
std::size_t codePoints(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
    {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}
} // namespace kconf_validator
