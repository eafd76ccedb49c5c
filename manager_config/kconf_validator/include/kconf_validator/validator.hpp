// kconf_validator::Schema, the JSON-schema validator of the manager's configuration.
#pragma once
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include <kconf_validator/mode.hpp>

namespace kconf_validator
{
// The compiled nodes, the validator's own.
class CompiledSchema;

// Outcome of one validation.
//
// The report is an object whose members are the failing keywords in the
// order in which each first failed; a member holds one detail object, or an
// array of them when the keyword failed more than once. Every detail has
// "instanceRef" (the offending value's pointer as a URI fragment; for
// "additionalProperties", "additionalItems" and "uniqueItems" the containing
// object or array) and "schemaRef" (the violated schema's pointer as a URI
// fragment, after the schema's own id when it has one), plus by keyword:
//   type: "expected" (allowed type names), "actual"
//   required: "missing" (names, in schema order)
//   additionalProperties: "disallowed" (the member name)
//   additionalItems: "disallowed" (the item index)
//   uniqueItems: "duplicates" ([first index, repeated index])
//   anyOf, oneOf: "errors" (one report per alternative); oneOf matching
//     more than one alternative: "matches" ([first, second])
//   dependencies: "errors" (object: property name -> report)
//   minimum, maximum, multipleOf: "actual" (the value), "expected" (the
//     bound; "exclusiveMinimum" or "exclusiveMaximum": true when exclusive)
//   min/maxLength, min/maxItems, min/maxProperties: "actual" (the length
//     in code points or the count), "expected" (the bound)
//   pattern: "actual" (the text); enum, not: nothing more.
// A failure inside "allOf" is merged into the report as the failing
// keywords of the alternatives themselves, with their own "schemaRef".
struct Result
{
    bool valid {true};
    rapidjson::Document report {rapidjson::kObjectType};

    // The first failure met (empty texts when valid): the keyword that failed
    // at the applying schema ("allOf" for a failure inside one), the RFC 6901
    // pointer text of the document position ("" is the root; the member
    // itself for an unknown member, the item for an extra or repeated item),
    // and the pointer text of the schema applied there.
    std::string keyword;
    std::string documentPointer;
    std::string schemaPointer;
};

// A compiled draft-04 schema. Immutable once built; validate may be called
// from several threads at once.
class Schema
{
public:
    // Copies and compiles the schema. Throws std::runtime_error when it is not
    // a valid draft-04 schema or names a reference outside itself.
    explicit Schema(const rapidjson::Value& schema);
    ~Schema();
    Schema(Schema&&) noexcept;
    Schema& operator=(Schema&&) noexcept;

    Result validate(const rapidjson::Value& document, Mode mode = Mode::FirstFailure) const;

private:
    std::unique_ptr<const CompiledSchema> m_compiled;
};
} // namespace kconf_validator
