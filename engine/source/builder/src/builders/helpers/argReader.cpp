// Reads and checks the operation builders' arguments and target with each helper's texts.
#include "builders/helpers/argReader.hpp"

#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/common.hpp"

namespace builder::builders::detail
{
namespace
{
// The text is known only at run time, hence fmt::runtime. It may use just the three arguments
// passed here: a field text naming {type} or {value} would make fmt throw its own format error
// instead of the refusal.
[[noreturn]] void refuseField(std::string_view text,
                              const Reference& field,
                              std::string_view kind,
                              std::string_view json)
{
    throw std::runtime_error(fmt::format(
        fmt::runtime(text), fmt::arg("path", field.dotPath()), fmt::arg("kind", kind), fmt::arg("json", json)));
}
} // namespace

// Decides from the schema alone, at build time. When a rule sets both `accepted` and `json`,
// `accepted` wins and `json` is not looked at.
void checkField(const schemf::IValidator& validator, const Reference& field, const FieldRule& rule)
{
    if (rule.accepted == 0 && !rule.json)
    {
        return;
    }
    const DotPath path(field.dotPath());
    // A field the schema does not know passes whatever the rule says, so the helper still has to
    // cope with a wrong type when it reads the event.
    if (!validator.hasField(path))
    {
        return;
    }
    if (rule.accepted != 0)
    {
        const auto type = validator.getType(path);
        const auto bit = static_cast<int>(type);
        // A negative type value has no bit and must not be used as a shift count, so it is refused
        // first. A type with value 3 is tested against mask 8.
        if (bit < 0 || (rule.accepted & (KindSet {1} << bit)) == 0)
        {
            refuseField(rule.refused, field, schemf::typeToStr(type), json::typeToString(validator.getJsonType(path)));
        }
        return;
    }
    if (const auto type = validator.getJsonType(path); type != *rule.json)
    {
        refuseField(rule.refused, field, schemf::typeToStr(validator.getType(path)), json::typeToString(type));
    }
}

// The assertion comes first because the line after it treats the argument as a value without
// checking again. A rule without a type lets any literal through, and its text is then unused.
json::Json readLiteral(const OpArgs& args, std::size_t index, const LiteralRule& rule)
{
    utils::assertValue(args, index);
    auto value = asValue(args, index)->value();
    if (rule.type && value.type() != *rule.type)
    {
        throw std::runtime_error(fmt::format(
            fmt::runtime(rule.refused), fmt::arg("type", value.typeName()), fmt::arg("value", value.str())));
    }
    return value;
}

Arg readArg(const OpArgs& args, std::size_t index, const schemf::IValidator& validator, const ArgRule& rule)
{
    // at() throws std::out_of_range for an index past the end, so a missing argument stops the
    // build here.
    if (args.at(index)->isValue())
    {
        return {readLiteral(args, index, rule.literal), nullptr};
    }
    const auto& field = *asReference(args, index);
    checkField(validator, field, rule.field);
    // The result only points at the reference held by the arguments. It does not keep it alive, so
    // an Arg must not be used after them.
    return {std::nullopt, &field};
}

void checkTargetAllowed(const IBuildCtx& ctx, const Reference& target, std::string_view refused)
{
    const auto asset = assetType(ctx);
    if (!ctx.allowedFields().check(asset, DotPath(target.dotPath())))
    {
        throw std::runtime_error(
            fmt::format(fmt::runtime(refused), fmt::arg("path", target.dotPath()), fmt::arg("asset", asset)));
    }
}

schemf::ValueValidator targetValidator(const schemf::IValidator& validator,
                                       const Reference& target,
                                       const schemf::Token& token,
                                       std::string_view refused)
{
    auto validation = validator.validate(DotPath(target.dotPath()), token);
    // The error has to be ruled out before std::get, which throws std::bad_variant_access, without
    // the helper's wording, when the variant holds another alternative.
    if (const auto* error = std::get_if<base::Error>(&validation))
    {
        throw std::runtime_error(
            fmt::format(fmt::runtime(refused), fmt::arg("path", target.dotPath()), fmt::arg("error", error->message)));
    }
    // The validator may be empty, so a caller has to test it before calling it, as the array
    // append does.
    return std::get<schemf::ValidationResult>(validation).getValidator();
}
} // namespace builder::builders::detail
