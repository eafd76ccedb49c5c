// What every helper builder shares: argument checks, schema and allowed-field checks,
// merges, trace texts and string reads.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/json.hpp>
#include <base/name.hpp>
#include <base/result.hpp>
#include <schemf/ischema.hpp>
#include <schemf/token.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/types.hpp"

// Argument checks shared by the helper builders; all throw std::runtime_error.
namespace builder::builders::utils
{
// max 0: exactly min arguments; otherwise min to max.
void assertSize(const OpArgs& args, std::size_t min, std::size_t max = 0);
void assertRef(const OpArgs& args, std::size_t index);
// Checked in the order given; the first non-reference is reported.
void assertRef(const OpArgs& args, std::size_t i0, std::size_t i1, std::size_t i2, std::size_t i3);
void assertRef(const OpArgs& args);
void assertValue(const OpArgs& args, std::size_t index);

// Lower-case hexadecimal SHA-1 digest; empty when the digest cannot be made.
std::string sha1Hex(std::string_view bytes);
} // namespace builder::builders::utils

namespace builder::builders::detail
{
// False past the end; true for the literal deep.
bool parseDeepFlag(const OpArgs& args, std::size_t index);

// Merges source into the value at targetPath, which must exist. A deep merge
// that throws leaves the target as it was.
void mergeWithDeepFlag(json::Json& event, std::string_view targetPath, const json::Json& source, bool deep);

// The field's schema type as a token; null when the schema does not know it.
std::shared_ptr<schemf::STypeToken> schemaTypeToken(const schemf::IValidator& validator, const std::string& dotPath);

// JSON type of a schema field; empty for a field the schema does not know.
std::optional<json::Json::Type> schemaJsonType(const schemf::IValidator& validator, const std::string& dotPath);

// "Expected 'string' reference but got reference '{}' of type '{}'" for a
// schema field whose values are not strings.
void assertStringReference(const schemf::IValidator& validator, const Reference& reference);

// Type part of the asset being built (decoder, filter, output).
base::Name assetType(const IBuildCtx& ctx);

// "Field '{}' is not allowed" unless the asset type may modify the field.
void assertTargetAllowed(const IBuildCtx& ctx, const std::string& dotPath);

// Whether the asset type may write every leaf of an object value stored at the
// target; a leaf that is no dotted path cannot be allowed. Other values pass.
bool subfieldsAllowed(const IAllowedFields& allowed,
                      const base::Name& assetType,
                      const Reference& target,
                      const json::Json& value);

// The first leaf of an object value that the asset type may not write at the
// target, and whether that is because the leaf names no field (a member "" or
// "a..b"). Asset types without restrictions write every value.
struct SubfieldRefusal
{
    std::string leaf;
    bool notAPath {false};
};
std::optional<SubfieldRefusal> refusedSubfield(const IAllowedFields& allowed,
                                               const base::Name& assetType,
                                               const Reference& target,
                                               const json::Json& value);
// "'{}' is not a valid field path" for the leaf.
std::string notAPathReason(std::string_view leaf);

std::shared_ptr<Reference> asReference(const OpArgs& args, std::size_t index);
std::shared_ptr<Value> asValue(const OpArgs& args, std::size_t index);

// A trace text formatted at build time; empty when the operation does not trace.
template <typename... Args>
std::string traceText(bool trace, std::string_view format, const Args&... args)
{
    return trace ? fmt::format(fmt::runtime(format), args...) : std::string();
}

// Results carry their trace text only when the operation was built tracing.
template <typename T>
base::result::Result<T> succeed(T payload, bool trace, const std::string& text)
{
    return trace ? base::result::makeSuccess(std::move(payload), text) : base::result::makeSuccess(std::move(payload));
}

template <typename T>
base::result::Result<T> fail(T payload, bool trace, const std::string& text)
{
    return trace ? base::result::makeFailure(std::move(payload), text) : base::result::makeFailure(std::move(payload));
}

// A failure whose trace is a build-time prefix and a run-time detail.
template <typename T>
base::result::Result<T> fail(T payload, bool trace, const std::string& prefix, std::string_view detail)
{
    if (!trace)
    {
        return base::result::makeFailure(std::move(payload));
    }
    std::string text;
    text.reserve(prefix.size() + detail.size());
    text.append(prefix).append(detail);
    return base::result::makeFailure(std::move(payload), std::move(text));
}

// The string at the pointer (a view into the event), or the failed map result
// for a missing or non-string field.
std::variant<std::string_view, base::result::Result<json::Json>> readString(const json::Json& event,
                                                                            const rapidjson::Pointer& pointer,
                                                                            bool trace,
                                                                            const std::string& missing,
                                                                            const std::string& notString);
} // namespace builder::builders::detail
