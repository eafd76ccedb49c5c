// merge, delete, rename and delete_fields_with_value: field moves and removals around
// the target.
#include "builders/helpers/fieldEditing.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

constexpr detail::FieldRule DEEP_TARGET {
    detail::kinds({schemf::Type::OBJECT}),
    std::nullopt,
    "Expected 'object' target field for a deep merge but got '{path}' of type '{kind}'"};

// The deep flag; refuses a deep merge into a target the schema types otherwise.
bool readMergeArgs(const Reference& targetField, const OpArgs& args, const schemf::IValidator& validator)
{
    utils::assertSize(args, 1, 2);
    utils::assertRef(args, 0);
    const bool deep = detail::parseDeepFlag(args, 1);
    // A shallow merge accepts any schema type here and leaves the type test to the event.
    if (deep)
    {
        detail::checkField(validator, targetField, DEEP_TARGET);
    }
    return deep;
}

// Runs the refusals first, then the merge, then the removal of the source, so a refused event
// comes back unchanged.
TransformOp buildMerge(const Reference& targetField, const OpArgs& args, const IBuildCtx& buildCtx, bool deep)
{
    const auto source = detail::asReference(args, 0);
    const auto assetType = detail::assetType(buildCtx);
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    // Filled by position below: a new member needs its text at the same place in the list, or the
    // traces swap meaning.
    struct Texts
    {
        std::string success, targetMissing, sourceMissing, typesDiffer, typeUnsupported, notAllowed, notAPath,
            mergeError, sourceHoldsTarget;
    };
    Texts texts {
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Target field '{}' not found", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Source field '{}' not found", opName, source->dotPath()),
        detail::traceText(trace, "{} -> Field types do not match", opName),
        detail::traceText(trace, "{} -> Field types not supported", opName),
        detail::traceText(trace,
                          "{} -> Cannot map subfields of {} because is not allowed for {}",
                          opName,
                          targetField.dotPath(),
                          assetType),
        detail::traceText(trace, "{} -> Cannot map subfields of {} because ", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Merge error: ", opName),
        detail::traceText(trace,
                          "{} -> Source field '{}' holds the target field '{}'",
                          opName,
                          source->dotPath(),
                          targetField.dotPath()),
    };
    const auto& targetPath = targetField.jsonPath();
    const auto& sourcePath = source->jsonPath();
    // Merged into itself nothing changes; merged into its own member, erasing
    // the source afterwards would erase the result too.
    const bool intoItself = sourcePath == targetPath;
    // The added slash keeps siblings apart: /user holds /user/name but not /username. An empty
    // source path is the root, which holds any other target.
    const bool holdsTarget = !intoItself && (sourcePath.empty() || targetPath.starts_with(sourcePath + "/"));

    return [trace,
            deep,
            intoItself,
            holdsTarget,
            texts = std::move(texts),
            target = targetField,
            assetType,
            allowed = buildCtx.sharedAllowedFields(),
            targetPath,
            sourcePath](EventPtr event) -> Result<EventPtr>
    {
        // Tested before the source, so when both are absent the target is the one reported.
        if (!event->exists(targetPath))
        {
            return detail::fail(std::move(event), trace, texts.targetMissing);
        }
        // Known since the build, but reported as a failure of the event.
        if (holdsTarget)
        {
            return detail::fail(std::move(event), trace, texts.sourceHoldsTarget);
        }
        auto value = event->getJson(sourcePath);
        if (!value)
        {
            return detail::fail(std::move(event), trace, texts.sourceMissing);
        }
        const auto type = event->type(targetPath);
        // The types must be equal, so an object is not merged into an array. One test of type
        // below then covers both sides.
        if (type != value->type())
        {
            return detail::fail(std::move(event), trace, texts.typesDiffer);
        }
        if (type != json::Json::Type::Object && type != json::Json::Type::Array)
        {
            return detail::fail(std::move(event), trace, texts.typeUnsupported);
        }
        // Checks the source's subfields as they would sit under the target, for this asset type.
        // It precedes the shortcut for a self-merge, so that must pass too.
        if (const auto refusal = detail::refusedSubfield(*allowed, assetType, target, *value))
        {
            // A leaf that is no valid path gets its reason appended; notAPath ends in 'because '
            // for that.
            return refusal->notAPath
                       ? detail::fail(std::move(event), trace, texts.notAPath, detail::notAPathReason(refusal->leaf))
                       : detail::fail(std::move(event), trace, texts.notAllowed);
        }
        // Returns before the erase below, which would otherwise delete the target, as both paths
        // are the same.
        if (intoItself)
        {
            return detail::succeed(std::move(event), trace, texts.success);
        }
        try
        {
            // An exception returns from here, so the source is still in place after a failed
            // merge.
            detail::mergeWithDeepFlag(*event, targetPath, *value, deep);
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, texts.mergeError, e.what());
        }
        // The merge is a move: the source goes once its content has been merged.
        event->erase(sourcePath);
        return detail::succeed(std::move(event), trace, texts.success);
    };
}
} // namespace

TransformOp opBuilderHelperMerge(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    // Must precede buildMerge, which dereferences the first argument as a reference without
    // testing it.
    const bool deep = readMergeArgs(targetField, args, buildCtx->validator());
    return buildMerge(targetField, args, *buildCtx, deep);
}

TransformOp opBuilderHelperDeleteField(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    // Permission is tested before the argument count, so a forbidden field is reported first.
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 0);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    auto success = detail::traceText(trace, "[{}] -> Success", opName);
    auto failure = detail::traceText(trace, "[{}] -> Failure: ", opName);
    auto notErased = detail::traceText(
        trace, "[{}] -> Failure: Target field '{}' could not be erased", opName, targetField.dotPath());
    return [trace,
            success = std::move(success),
            failure = std::move(failure),
            notErased = std::move(notErased),
            targetPath = targetField.jsonPath()](EventPtr event) -> Result<EventPtr>
    {
        try
        {
            // A false result falls out of the try to the last return. The event is moved only on a
            // path that returns, so it is still usable there.
            if (event->erase(targetPath))
            {
                return detail::succeed(std::move(event), trace, success);
            }
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, failure, e.what());
        }
        return detail::fail(std::move(event), trace, notErased);
    };
}

TransformOp opBuilderHelperRenameField(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args);
    const auto source = detail::asReference(args, 0);
    // A rename removes the source as well as writing the target, so both fields need the
    // permission.
    detail::assertTargetAllowed(*buildCtx, source->dotPath());
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());

    // The moved value must suit the target field.
    schemf::ValueValidator valueValidator;
    const auto& validator = buildCtx->validator();
    // A target unknown to the schema leaves valueValidator empty, and values are then moved
    // unchecked.
    if (validator.hasField(DotPath(targetField.dotPath())))
    {
        // The source's schema type is compared with the target's now, so a mismatch stops the
        // build; what depends on the value is left to the returned validator.
        const auto token = detail::schemaTypeToken(validator, source->dotPath());
        auto validation = validator.validate(DotPath(targetField.dotPath()), token);
        if (const auto* error = std::get_if<base::Error>(&validation))
        {
            throw std::runtime_error(fmt::format("Reference '{}' is not valid: {}", source->dotPath(), error->message));
        }
        valueValidator = std::get<schemf::ValidationResult>(validation).getValidator();
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    struct Texts
    {
        std::string success, targetExists, sourceMissing, notErased, invalid;
    };
    // Listed in the order in which Texts declares its members.
    Texts texts {
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Target field '{}' already exists", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Source field '{}' does not exists", opName, source->dotPath()),
        detail::traceText(trace, "{} -> Source field '{}' could not be erased", opName, source->dotPath()),
        detail::traceText(trace, "{} -> Source field '{}' is not valid: ", opName, source->dotPath()),
    };
    // The paths and the validator are captured by value, so the operation does not need the
    // arguments once it is built.
    return [trace,
            texts = std::move(texts),
            valueValidator = std::move(valueValidator),
            targetPath = targetField.jsonPath(),
            sourcePath = source->jsonPath()](EventPtr event) -> Result<EventPtr>
    {
        // A rename doesn't overwrite. Renaming an existing field to itself also ends here.
        if (event->exists(targetPath))
        {
            return detail::fail(std::move(event), trace, texts.targetExists);
        }
        auto value = event->getJson(sourcePath);
        if (!value)
        {
            return detail::fail(std::move(event), trace, texts.sourceMissing);
        }
        // Comes before the erase, so a refused value stays at the source.
        if (valueValidator)
        {
            if (auto error = valueValidator(*value))
            {
                return detail::fail(std::move(event), trace, texts.invalid, error->message);
            }
        }
        // Erasing first matters when the target lies below the source: with a = 5 renamed to a.b,
        // the result is {"a": {"b": 5}}, while erasing /a last would take the new /a/b with it.
        if (!event->erase(sourcePath))
        {
            return detail::fail(std::move(event), trace, texts.notErased);
        }
        // Uses the value read before the erase, since the source no longer exists.
        event->set(targetPath, *value);
        return detail::succeed(std::move(event), trace, texts.success);
    };
}

TransformOp opBuilderHelperDeleteFieldsWithValue(const Reference& targetField,
                                                 const OpArgs& args,
                                                 const BuildCtxPtr& buildCtx)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 1);
    // One of these two is filled. A null literal marks the reference form, whose value is looked
    // up for each event.
    std::shared_ptr<const json::Json> literal;
    std::string referencePath;
    if (args[0]->isValue())
    {
        // The operation holds its own Json, shared by all events and const so that none can change
        // it.
        literal = std::make_shared<const json::Json>(detail::asValue(args, 0)->value());
    }
    else
    {
        referencePath = detail::asReference(args, 0)->jsonPath();
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    auto success = detail::traceText(trace, "{} -> Success", opName);
    auto notObject = detail::traceText(
        trace, "[{}] -> Failure: Target field '{}' type is not object or not exist", opName, targetField.dotPath());
    auto failure = detail::traceText(trace, "[{}] -> Failure: ", opName);
    return [trace,
            success = std::move(success),
            notObject = std::move(notObject),
            failure = std::move(failure),
            literal = std::move(literal),
            referencePath = std::move(referencePath),
            targetPath = targetField.jsonPath()](EventPtr event) -> Result<EventPtr>
    {
        // Also refuses an absent target, as the trace text says.
        if (!event->isObject(targetPath))
        {
            return detail::fail(std::move(event), trace, notObject);
        }
        try
        {
            // If the referenced field is missing from the event, neither branch runs and the
            // helper succeeds with the target unchanged.
            if (literal)
            {
                event->eraseMembersByValue(targetPath, *literal);
            }
            else if (auto value = event->getJson(referencePath))
            {
                event->eraseMembersByValue(targetPath, *value);
            }
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, failure, e.what());
        }
        return detail::succeed(std::move(event), trace, success);
    };
}
} // namespace builder::builders
