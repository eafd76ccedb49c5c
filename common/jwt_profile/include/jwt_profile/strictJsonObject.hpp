// The strict JSON object of a token's header or payload: expected members, kinds, no others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jwt_profile::v1
{

enum class JsonKind : int
{
    String = 0,
    Integer = 1,
};

/// One expected member of a strict object.
struct JsonField
{
    std::string_view name;
    JsonKind kind;
};

/// A flat ASCII JSON object holding exactly the table's members, each once:
/// strings for string fields, non-negative integers (no fraction, no exponent)
/// for integer fields. Values sit at their field's index in the table.
template<std::size_t N>
struct StrictJsonObject
{
    std::array<std::string, N> texts {};
    std::array<std::int64_t, N> integers {};

    static bool parse(const std::array<JsonField, N>& fields, std::string_view text, StrictJsonObject& out);
};

extern template struct StrictJsonObject<2>;
extern template struct StrictJsonObject<3>;
extern template struct StrictJsonObject<4>;
extern template struct StrictJsonObject<6>;

} // namespace jwt_profile::v1
