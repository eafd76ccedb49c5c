// filter(), exists() and not_exists(): equality with a literal or a field, and presence.
#include "builders/helpers/genericFilter.hpp"

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// Whether the target is there and `matches` (bool(const rapidjson::Value&)):
// through the direct form where nothing traces.
template<typename Matches>
FilterOp targetFilter(const Reference& targetField, Matches matches, const BuildCtxPtr& buildCtx)
{
    // Looked up once while building; the closures below share the parsed path and do no parsing
    // per event.
    auto pointer = pointerOf(targetField);
    // Both outcomes that are not a match collapse to false here, since no text is needed to tell
    // them apart. The verdict must stay the same as in the traced form below, so a change to one
    // belongs in both.
    if (!buildCtx->isTraceable())
    {
        return DirectFilter([pointer = std::move(pointer), matches = std::move(matches)](const json::Json& event)
                            {
                                const auto* target = event.at(pointer);
                                // Null here means the path is absent. A field holding JSON null
                                // gives a valid pointer and does reach the matcher, so
                                // filter(null) can hold for it.
                                return target != nullptr && matches(*target);
                            });
    }
    const auto& name = buildCtx->context().opName;
    // The messages are formatted now and owned by the closure, because the name is only a
    // reference into the build context.
    return [pointer = std::move(pointer),
            matches = std::move(matches),
            notFound = fmt::format("{} -> Target field '{}' not found", name, targetField.dotPath()),
            mismatch = fmt::format("{} -> Value missmatch for reference '{}'", name, targetField.dotPath()),
            success = fmt::format("{} -> Success", name)](const Event& event) -> Result<bool>
    {
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return base::result::makeFailure(false, notFound);
        }
        if (matches(*target))
        {
            return base::result::makeSuccess(true, success);
        }
        return base::result::makeFailure(false, mismatch);
    };
}

// Picks the comparison at build time: a literal that offers a plain text gets the byte test, and
// the rest compare whole JSON values.
FilterOp filterValue(const Reference& targetField, const Value& value, const BuildCtxPtr& buildCtx)
{
    if (const auto* text = value.plainText())
    {
        return targetFilter(
            targetField,
            [text = *text](const rapidjson::Value& target)
            {
                // The length first, then the bytes in line: no call to compare them.
                return target.IsString() && target.GetStringLength() == text.size()
                       && json::sameBytes(target.GetString(), text.data(), text.size());
            },
            buildCtx);
    }
    // RapidJSON equality applies: the number 1 equals 1.0 but not the string "1", arrays compare
    // in order, and objects compare whatever the order of their members.
    return targetFilter(
        targetField,
        [document = value.document()](const rapidjson::Value& target) { return target == rootOf(*document); },
        buildCtx);
}

// Both sides are read from the event each time, so the result follows the event's current content.
// This form has no DirectFilter variant and checks the trace flag on each outcome instead.
FilterOp filterReference(const Reference& targetField, const Reference& reference, const BuildCtxPtr& buildCtx)
{
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    return [trace,
            success = detail::traceText(trace, "{} -> Success", name),
            referenceNotFound = detail::traceText(trace, "{} -> Reference '{}' not found", name, reference.dotPath()),
            notFound = detail::traceText(trace, "{} -> Target field '{}' not found", name, targetField.dotPath()),
            mismatch = detail::traceText(trace,
                                         "{} -> Value missmatch for reference '{}' and target field '{}'",
                                         name,
                                         reference.dotPath(),
                                         targetField.dotPath()),
            pointer = pointerOf(targetField),
            referencePointer = pointerOf(reference)](const Event& event) -> Result<bool>
    {
        // The target is looked up first, so when both fields are absent the trace names the
        // target. Two absent fields do not count as equal: the filter fails.
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        const auto* other = event->at(referencePointer);
        if (other == nullptr)
        {
            return detail::fail(false, trace, referenceNotFound);
        }
        if (*target == *other)
        {
            return detail::succeed(true, trace, success);
        }
        return detail::fail(false, trace, mismatch);
    };
}

// Serves both presence helpers; negated is true for not_exists. The field's value is never looked
// at.
FilterOp exists(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx, bool negated)
{
    utils::assertSize(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    return [pointer = pointerOf(targetField),
            trace,
            success = detail::traceText(trace, "{} -> Success", name),
            failure = detail::traceText(trace, "{} -> Failure", name),
            negated](const Event& event) -> Result<bool>
    {
        const bool present = event->at(pointer) != nullptr;
        // Equal flags mean failure. For an absent field present is false: exists (negated false)
        // fails, and not_exists (negated true) succeeds.
        if (present == negated)
        {
            return detail::fail(false, trace, failure);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace

FilterOp filterBuilder(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    // Must precede the indexing of argument 0 below.
    utils::assertSize(opArgs, 1);
    // The kind of argument is settled once, at build time, so the returned filter does not test it
    // again per event.
    if (opArgs[0]->isValue())
    {
        return filterValue(targetField, *detail::asValue(opArgs, 0), buildCtx);
    }
    return filterReference(targetField, *detail::asReference(opArgs, 0), buildCtx);
}

DynValToken filterValidator()
{
    return [](const OpArgs& opArgs, const schemf::IValidator& validator) -> schemf::Token
    {
        // Checked here as well because this function indexes argument 0 itself and does not depend
        // on filterBuilder having run.
        utils::assertSize(opArgs, 1);
        if (opArgs[0]->isValue())
        {
            // The token carries the value and not just its type, so filter(5) is described by 5
            // itself.
            return schemf::ValueToken::create(detail::asValue(opArgs, 0)->value());
        }
        return detail::schemaTypeToken(validator, detail::asReference(opArgs, 0)->dotPath());
    };
}

FilterOp opBuilderHelperExists(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    return exists(targetField, opArgs, buildCtx, false);
}

FilterOp opBuilderHelperNotExists(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    // Same code as exists with the flag flipped, so for a given event exactly one of the two
    // holds.
    return exists(targetField, opArgs, buildCtx, true);
}
} // namespace builder::builders::opfilter
