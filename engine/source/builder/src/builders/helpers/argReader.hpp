// The operation builders' argument reader: literal-or-field arguments and the target,
// checked at build time against each helper's own table of refusal texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <base/json.hpp>
#include <schemf/ischema.hpp>
#include <schemf/token.hpp>
#include <schemf/type.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/types.hpp"

// Every refusal throws std::runtime_error with the rule's text, a fmt format over the
// named arguments {path} (the field's dotted path), {kind} (its schema type name),
// {json} (its JSON type), {type} (a literal's type name), {value} (a literal as JSON
// text), {asset} (the asset type) and {error} (the schema's message). A text uses any
// of them, so each helper keeps its own wording.
namespace builder::builders::detail
{
// A set of schema types, one bit per type.
using KindSet = std::uint64_t;
constexpr KindSet kinds(std::initializer_list<schemf::Type> types)
{
    KindSet set = 0;
    for (const auto type : types)
    {
        set |= KindSet {1} << static_cast<int>(type);
    }
    return set;
}

// What the schema may say of a field it knows: one of `accepted` or, when that is
// empty, the JSON type `json`; neither accepts every field.
struct FieldRule
{
    KindSet accepted {0};
    std::optional<json::Json::Type> json;
    std::string_view refused;
};

// The JSON type a literal must have; none accepts every literal.
struct LiteralRule
{
    std::optional<json::Json::Type> type;
    std::string_view refused;
};

// An argument that may be a literal or a field.
struct ArgRule
{
    LiteralRule literal;
    FieldRule field;
};

// An argument read: its literal, or the field it names.
struct Arg
{
    std::optional<json::Json> literal;
    const Reference* field {nullptr};
};

// Refuses a field the schema knows with a type the rule does not accept.
void checkField(const schemf::IValidator& validator, const Reference& field, const FieldRule& rule);

// The literal at the index ("Expected argument {} to be a value" for a field).
json::Json readLiteral(const OpArgs& args, std::size_t index, const LiteralRule& rule);

// The literal or the field at the index, checked by the rule.
Arg readArg(const OpArgs& args, std::size_t index, const schemf::IValidator& validator, const ArgRule& rule);

// The refusal of a target most builders share.
inline constexpr std::string_view NOT_ALLOWED_IN = "Field '{path}' is not allowed in '{asset}'";

// Refuses a target the asset type may not write.
void checkTargetAllowed(const IBuildCtx& ctx, const Reference& target, std::string_view refused);

// The schema's validator of values written at the target; refuses a target the
// schema rejects for the token.
schemf::ValueValidator targetValidator(const schemf::IValidator& validator,
                                       const Reference& target,
                                       const schemf::Token& token,
                                       std::string_view refused);
} // namespace builder::builders::detail
