// Builds one helper call into a term: definitions substituted, kind and schema checked,
// names and traces.
#include "builders/operationTerm.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>
#include <base/name.hpp>
#include <defs/idefinitions.hpp>

#include "builders/directTerm.hpp"
#include "builders/helpers/filterCommon.hpp"
#include "builders/helpers/map.hpp"
#include "builders/termGuard.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;

// The helper's trace text when traces are on (empty when it gave none).
std::optional<std::string> traceOf(std::optional<std::string>&& trace, bool traceable)
{
    if (!traceable)
    {
        return std::nullopt;
    }
    // A traced result carries text even when the helper gave none, so an absent trace becomes an
    // empty string.
    return trace ? std::move(trace) : std::string();
}

// After this a definition is indistinguishable from a literal argument. A definition also wins
// over an event field with the same path, since the reference is gone before any helper sees it.
void substituteDefinitions(OpArgs& opArgs, const defs::IDefinitions& definitions)
{
    for (auto& arg : opArgs)
    {
        if (!arg->isReference())
        {
            continue;
        }
        // path may refer into the old argument, so it must not be used once arg has been replaced.
        const auto& path = std::static_pointer_cast<Reference>(arg)->jsonPath();
        if (definitions.contains(path))
        {
            arg = std::make_shared<Value>(std::make_shared<const json::Json>(json::Json::copyCompact(definitions.get(path))));
        }
    }
}

// Gives "a.b: name(x, y)", or "a.b: name" without arguments. As it runs after substitution, the
// text shows the values of definitions and not their names.
std::string operationName(const std::string& name, const Reference& targetField, const OpArgs& opArgs)
{
    std::string args;
    for (const auto& arg : opArgs)
    {
        args += args.empty() ? arg->text() : ", " + arg->text();
    }
    auto text = fmt::format("{}: {}", targetField.dotPath(), name);
    if (!args.empty())
    {
        text += fmt::format("({})", args);
    }
    return text;
}

// A map list takes both map and transform builders; a check takes filters alone, because its terms
// must leave the event as it is.
void checkKind(const std::string& name, const OpBuilder& builder, HelperType type)
{
    switch (type)
    {
        case HelperType::MAP:
            if (std::holds_alternative<FilterBuilder>(builder))
            {
                throw std::runtime_error(fmt::format("Operation builder '{}' is not a map/transform builder", name));
            }
            return;
        case HelperType::FILTER:
            if (!std::holds_alternative<FilterBuilder>(builder))
            {
                throw std::runtime_error(fmt::format("Operation builder '{}' is not a filter builder", name));
            }
            return;
    }
    throw std::runtime_error("Invalid helper type");
}
} // namespace

base::FormulaPtr buildOperationTerm(const std::string& name,
                                    const Reference& targetField,
                                    OpArgs& opArgs,
                                    const BuildCtxPtr& buildCtx,
                                    HelperType type)
{
    // Has to come first: the schema token computed from the arguments, the operation name, the
    // builder and the guard must all see the same, final arguments.
    substituteDefinitions(opArgs, buildCtx->definitions());

    auto found = buildCtx->registry().get<OpEntry>(name);
    if (std::holds_alternative<base::Error>(found))
    {
        throw std::runtime_error(fmt::format("Operation builder '{}' not found", name));
    }
    const auto& [valToken, opBuilder] = std::get<OpEntry>(found);
    checkKind(name, opBuilder, type);

    // Some helpers have a fixed token; for others it depends on the arguments of this call and is
    // worked out from them here.
    const auto token = std::holds_alternative<schemf::Token>(valToken)
                           ? std::get<schemf::Token>(valToken)
                           : std::get<DynValToken>(valToken)(opArgs, buildCtx->validator());

    const auto opName = operationName(name, targetField, opArgs);
    // The clone keeps opName private to this call. buildCtx is shared by the sibling entries,
    // while runType and mapTerm read the name from ctx for their messages.
    const auto ctx = buildCtx->clone();
    ctx->context().opName = opName;

    // Errors from here on get the full operation name in front. The lookup and kind errors above
    // already name the builder.
    try
    {
        // The builder is wrapped before helperTerm calls it, so the run-time schema check sits
        // between the helper's result and the write.
        auto validated = applySchemaValidation(opBuilder, targetField, token, ctx->validator());
        auto term = helperTerm(opName, std::move(validated), targetField, opArgs, ctx);
        // The guard is derived from the bare helper name, not from opName, which also holds the
        // target and the arguments.
        term->setGuard(helperGuard(name, targetField, opArgs, type));
        return term;
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Failed to build operation '{}': {}", opName, e.what()));
    }
}

// There are three outcomes: a mismatch known now throws, a match known now returns the builder
// untouched and costs nothing per event, and an undecided one is left to runType.
OpBuilder applySchemaValidation(const OpBuilder& builder,
                                const Reference& targetField,
                                const schemf::Token& token,
                                const schemf::IValidator& validator)
{
    auto validation = validator.validate(DotPath(targetField.dotPath()), token);
    if (const auto* error = std::get_if<base::Error>(&validation))
    {
        throw std::runtime_error(error->message);
    }
    const auto& result = std::get<schemf::ValidationResult>(validation);
    if (!result.needsRuntimeValidation())
    {
        return builder;
    }
    return runType(builder, targetField, result);
}

// Only a map builder hands its value back before it is written, so only there can the value be
// checked in between. Filters and transforms are returned as they came.
OpBuilder runType(const OpBuilder& builder, const Reference&, const schemf::ValidationResult& validation)
{
    const auto* mapBuilder = std::get_if<MapBuilder>(&builder);
    if (mapBuilder == nullptr)
    {
        return builder;
    }
    // The outer function runs once at build time, the inner one for each event. The wrapped
    // operation is no longer a LiteralMap, so mapTerm's literal shortcut does not apply to it and
    // its value passes the validator.
    return MapBuilder(
        [mapBuilder = *mapBuilder, validator = validation.getValidator()](const OpArgs& args,
                                                                          const BuildCtxPtr& ctx) -> MapOp
        {
            auto op = mapBuilder(args, ctx);
            auto prefix = fmt::format("{} -> schema validation failed: ", ctx->context().opName);
            return [op = std::move(op), validator, prefix = std::move(prefix), trace = ctx->isTraceable()](
                       const std::shared_ptr<const json::Json>& event) -> Result<json::Json>
            {
                auto result = op(event);
                // A failure keeps its own trace, and a null value skips the validator; a
                // successful null still goes on to be written.
                if (result.failure() || result.payload().isNull())
                {
                    return result;
                }
                // The refused value is replaced by an empty failure, so mapTerm writes nothing and
                // the target keeps what it had. The message is assembled only when traces are on.
                if (auto error = validator(result.payload()))
                {
                    return trace ? base::result::makeFailure(json::Json {}, prefix + error->message)
                                 : base::result::makeFailure(json::Json {});
                }
                return result;
            };
        });
}

namespace
{
// Writes a map's value at the target; the failure's text when the document
// refuses it (an array index far past the end).
std::optional<std::string> written(json::Json& event, const rapidjson::Pointer& pointer, const json::Json& value)
{
    // An exception from the document becomes a failed term here rather than leaving the event's
    // run. An empty return means success, which is why the untraced callers negate it.
    try
    {
        event.set(pointer, value);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return std::nullopt;
}

base::FormulaPtr mapTerm(const std::string& name,
                         const MapBuilder& builder,
                         const Reference& target,
                         const OpArgs& args,
                         const BuildCtxPtr& ctx)
{
    const base::Name assetType(base::Name(ctx->context().assetName).parts().front());
    // Whether the asset type may write this field is settled at build time, so a forbidden target
    // fails the build and costs no check per event.
    if (!ctx->allowedFields().check(assetType, DotPath(target.dotPath())))
    {
        throw std::runtime_error(fmt::format(
            "Map operation '{}' not allowed on target field '{}'", ctx->context().opName, target.dotPath()));
    }
    const auto& path = target.jsonPath();
    auto op = builder(args, ctx);
    // Parsed once here, so that no event pays for parsing the path.
    auto pointer = json::makeJsonPointer(path.data(), path.size());
    if (!ctx->isTraceable())
    {
        // A literal is written as it is, not copied for the write to copy again.
        if (const auto* literal = op.target<opmap::LiteralMap>())
        {
            return directTerm(name,
                              [literal = literal->literal, pointer = std::move(pointer)](
                                  json::Json& event, const std::shared_ptr<const json::Json>&)
                              { return !written(event, pointer, *literal); });
        }
        return directTerm(name,
                          [op = std::move(op), pointer = std::move(pointer)](
                              json::Json& event, const std::shared_ptr<const json::Json>& shared)
                          {
                              // The operation finishes reading the event before the write begins,
                              // so a map may use its own target as a source. A failed result
                              // short-circuits and leaves the event untouched.
                              const auto result = op(shared);
                              return result.success() && !written(event, pointer, result.payload());
                          });
    }
    return TransformTerm::create(
        name,
        [op = std::move(op),
         pointer = std::move(pointer),
         writeFailure = fmt::format("{} -> Failure: ", ctx->context().opName)](
            std::shared_ptr<json::Json> event) -> Result<std::shared_ptr<json::Json>>
        {
            auto result = op(event);
            if (result.success())
            {
                // The write must come before event is moved into a result, since it goes through
                // that pointer. If the write is refused, its message replaces the helper's trace
                // and the term fails.
                if (auto failure = written(*event, pointer, result.payload()))
                {
                    return {std::move(event), writeFailure + *failure, false};
                }
            }
            return {std::move(event), traceOf(std::move(result.trace()), true), result.success()};
        });
}

base::FormulaPtr filterTerm(const std::string& name,
                            const FilterBuilder& builder,
                            const Reference& target,
                            const OpArgs& args,
                            const BuildCtxPtr& ctx)
{
    // Unlike a map builder, a filter builder receives the target, because the filter itself reads
    // the field it tests.
    auto op = builder(target, args, ctx);
    if (!ctx->isTraceable())
    {
        // Such a filter brings its own direct form, which is used as the term and saves a call
        // through the general wrapper below.
        if (const auto* filter = op.target<opfilter::DirectFilter>())
        {
            return directTerm(name, filter->form());
        }
        // Only the outcome counts without traces; the event argument is left unnamed because a
        // filter does not write.
        return directTerm(name,
                          [op = std::move(op)](json::Json&, const std::shared_ptr<const json::Json>& shared)
                          { return op(shared).success(); });
    }
    return TransformTerm::create(name,
                                 [op = std::move(op)](std::shared_ptr<json::Json> event) -> Result<std::shared_ptr<json::Json>>
                                 {
                                     auto result = op(event);
                                     return {std::move(event), traceOf(std::move(result.trace()), true), result.success()};
                                 });
}
} // namespace

base::FormulaPtr helperTerm(const std::string& name,
                            OpBuilder builder,
                            const Reference& targetField,
                            const OpArgs& args,
                            const BuildCtxPtr& ctx)
{
    // An empty function is no builder either.
    if (auto* transform = std::get_if<TransformBuilder>(&builder); transform != nullptr && *transform)
    {
        // A transform does its own writing: it is given the target and returns the whole event, so
        // the result does not go through mapTerm.
        return TransformTerm::create(name, (*transform)(targetField, args, ctx));
    }
    if (auto* filter = std::get_if<FilterBuilder>(&builder); filter != nullptr && *filter)
    {
        return filterTerm(name, *filter, targetField, args, ctx);
    }
    if (auto* map = std::get_if<MapBuilder>(&builder); map != nullptr && *map)
    {
        return mapTerm(name, *map, targetField, args, ctx);
    }
    // Reached when the variant holds an empty function. buildOperationTerm catches this and adds
    // the operation's name.
    throw std::runtime_error("Invalid builder type");
}
} // namespace builder::builders
