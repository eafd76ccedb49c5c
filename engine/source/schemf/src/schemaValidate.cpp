// Classifies a target as schema or temporary field, and checks tokens and values
// against the field's type with any runtime check still needed.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <schemf/schema.hpp>
#include <schemf/validators.hpp>

#include "typeTable.hpp"

namespace schemf
{
// Answers whether a write to a path is refused, accepted, or accepted with a validator still to be
// run on the value. Both validate overloads first classify the target; untypedAnswer ends the
// matter for errors and temporary fields, so only schema fields reach the type table.
// classifyTarget asks the schema before it looks at the name, so a defined field whose root starts
// with '_' still gets its type check.
TargetResult classifyTarget(const ISchema& schema, const DotPath& path)
{
    const auto& parts = path.parts();
    if (parts.empty())
    {
        return TargetKind::TEMPORARY_FIELD;
    }
    if (schema.hasField(path))
    {
        return TargetKind::SCHEMA_FIELD;
    }
    if (parts.front().empty() || parts.front()[0] != '_')
    {
        return base::Error {fmt::format(
            "Field '{}' is not defined in KCS schema and is not a temporary field (root must start with '_')",
            path.str())};
    }
    return TargetKind::TEMPORARY_FIELD;
}

TargetResult Schema::validateTarget(const DotPath& path) const
{
    return classifyTarget(*this, path);
}

namespace
{
std::string joinNames(const JsonTypes& types)
{
    std::string names;
    for (auto type : types)
    {
        if (!names.empty())
        {
            names += ", ";
        }
        names += json::typeToString(type);
    }
    return names;
}

// The answer for a path that gets no type check: not writable, or temporary.
std::optional<ValidateResult> untypedAnswer(TargetResult target)
{
    if (auto* error = std::get_if<base::Error>(&target))
    {
        return std::move(*error);
    }
    if (std::get<TargetKind>(target) == TargetKind::TEMPORARY_FIELD)
    {
        return ValidationResult {};
    }
    // No answer means a schema field. The getType call that follows in the callers then finds it,
    // because hasField and getType use the same walk.
    return std::nullopt;
}

ValidateResult checkValue(const DotPath& path, Type type, const TypeEntry& entry, const json::Json& value)
{
    // A null value is accepted whatever the type, before the validator sees it. A null inside an
    // array is not covered by this and goes to the validator as an element.
    if (value.isNull())
    {
        return ValidationResult {};
    }
    if (auto error = entry.runtimeValidator(value))
    {
        return base::Error {fmt::format(
            "Field '{}' of type '{}' value validation failed: {}", path.str(), typeToStr(type), error->message)};
    }
    return ValidationResult {};
}
} // namespace

ValidateResult Schema::validate(const DotPath& path, const Token& token) const
{
    if (auto answer = untypedAnswer(validateTarget(path)))
    {
        return std::move(*answer);
    }

    const auto type = getType(path);
    const auto& entry = m_typeTable->entry(type);
    // Without a token nothing is known about the value, so the whole check is handed back to the
    // caller.
    if (!token)
    {
        return ValidationResult {entry.runtimeValidator};
    }
    if (token->isJType())
    {
        const auto jType = static_cast<const JTypeToken&>(*token).type();
        const auto& accepted = entry.acceptedJsonTypes;
        // A fitting JSON type is not enough to drop the validator: a Number may still be outside
        // the range of a BYTE field.
        if (std::find(accepted.begin(), accepted.end(), jType) != accepted.end())
        {
            return ValidationResult {entry.runtimeValidator};
        }
        return base::Error {
            fmt::format("Operation expects a JSON type '{}', but field '{}' does not accept it. Accepted types: [{}]",
                        json::typeToString(jType),
                        path.str(),
                        joinNames(accepted))};
    }
    if (token->isSType())
    {
        const auto sType = static_cast<const STypeToken&>(*token).type();
        if (sType == type)
        {
            return ValidationResult {};
        }
        // Three outcomes, shown for an INTEGER field: KEYWORD is absent and refused, LONG maps to
        // true and returns a validator, SHORT maps to false and needs none.
        auto it = entry.compatibleTypes.find(sType);
        if (it == entry.compatibleTypes.end())
        {
            return base::Error {
                fmt::format("Operation expects schema type '{}', but field '{}' is of incompatible schema type '{}'",
                            typeToStr(sType),
                            path.str(),
                            typeToStr(type))};
        }
        // The wrap does the same as runtimeValidator here, because the one wholeValue type,
        // GEO_POINT, has no compatible types.
        return it->second ? ValidationResult {asArray(entry.validator)} : ValidationResult {};
    }
    if (token->isValue())
    {
        // The value is already known, so it is checked now and success carries no validator.
        return checkValue(path, type, entry, static_cast<const ValueToken&>(*token).value());
    }
    // Any other kind of token is treated like an absent one.
    return ValidationResult {entry.runtimeValidator};
}

ValidateResult Schema::validate(const DotPath& path, const json::Json& value) const
{
    if (auto answer = untypedAnswer(validateTarget(path)))
    {
        return std::move(*answer);
    }
    const auto type = getType(path);
    return checkValue(path, type, m_typeTable->entry(type), value);
}
} // namespace schemf
