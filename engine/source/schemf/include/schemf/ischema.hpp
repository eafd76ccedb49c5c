// The event schema's interfaces: field types and presence for the parsers, and the target
// and value checks the asset compiler runs on what operations write.
#pragma once
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <base/json.hpp>
#include <base/jsonDotPath.hpp>
#include <schemf/dateValidators.hpp>
#include <schemf/token.hpp>
#include <schemf/type.hpp>

namespace schemf
{
// JSON types in the order the schema lists them.
using JsonTypes = std::vector<json::Json::Type>;

// Field types and presence of the event schema.
class ISchema
{
public:
    virtual ~ISchema() = default;
    // Both raise when the path names no field.
    virtual Type getType(const DotPath& path) const = 0;
    virtual json::Json::Type getJsonType(const DotPath& path) const = 0;
    virtual JsonTypes getAcceptedJsonTypes(const DotPath& path) const = 0;
    // An all-digit last part stands for an element of an array field.
    virtual bool hasField(const DotPath& path) const = 0;
};

enum class TargetKind : int
{
    SCHEMA_FIELD = 0,
    // First part begins with "_", or the empty path: never checked.
    TEMPORARY_FIELD = 1
};

// A successful validation; the runtime validator, when present, must accept
// every value the operation writes.
class ValidationResult
{
public:
    ValidationResult() = default;
    explicit ValidationResult(ValueValidator validator)
        : m_validator(std::move(validator))
    {
    }

    bool needsRuntimeValidation() const { return static_cast<bool>(m_validator); }
    const ValueValidator& getValidator() const { return m_validator; }

private:
    ValueValidator m_validator;
};

using TargetResult = std::variant<TargetKind, base::Error>;
using ValidateResult = std::variant<ValidationResult, base::Error>;

// Whether and how operations may write fields.
class IValidator : public ISchema
{
public:
    virtual TargetResult validateTarget(const DotPath& path) const = 0;
    // An empty token means the operation cannot tell what it writes.
    virtual ValidateResult validate(const DotPath& path, const Token& token) const = 0;
    virtual ValidateResult validate(const DotPath& path, const json::Json& value) const = 0;
};

// The classification of validateTarget, from presence alone.
TargetResult classifyTarget(const ISchema& schema, const DotPath& path);
} // namespace schemf
