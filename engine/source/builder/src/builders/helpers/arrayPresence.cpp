// The array_contains filters: parameters as fields or literals, looked up in the array.
#include "builders/helpers/arrayPresence.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// A field of the event, or a literal (a plain text held as a JSON string).
struct ArrayPresenceParam
{
    // Exactly one of the two members is set. The filter tests `literal` and dereferences
    // `reference` when it is null.
    std::optional<rapidjson::Pointer> reference;
    std::shared_ptr<const json::Json> literal;
};

// Resolves an argument once while building, so an event only needs a pointer lookup. A value
// without a document of its own gets one made here, so the comparison can treat both kinds of
// literal alike.
ArrayPresenceParam paramOf(const std::shared_ptr<Argument>& arg)
{
    if (arg->isReference())
    {
        return {pointerOf(*std::static_pointer_cast<Reference>(arg)), nullptr};
    }
    const auto& value = *std::static_pointer_cast<Value>(arg);
    auto document = value.document();
    return {std::nullopt, document != nullptr ? document : std::make_shared<const json::Json>(value.value())};
}
} // namespace

// The two flags span the variants. For the target ["a", "b"] and the parameters "a", "c": any
// present succeeds through "a", all present fails on "c", and all absent fails on "a".
FilterOp opBuilderHelperArrayPresence(const Reference& targetField,
                                      const OpArgs& opArgs,
                                      bool anySuffices,
                                      bool wantPresent,
                                      const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1, 150);
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();

    std::vector<ArrayPresenceParam> params;
    params.reserve(opArgs.size());
    for (const auto& arg : opArgs)
    {
        params.push_back(paramOf(arg));
    }

    return [params = std::move(params),
            trace,
            pointer = pointerOf(targetField),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            notArray = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' is not an array", name, targetField.dotPath()),
            anySuffices,
            wantPresent,
            success = detail::traceText(trace, "[{}] -> Success", name),
            failure = detail::traceText(trace,
                                        "[{}] -> Failure: Target array '{}' {} of the parameters",
                                        name,
                                        targetField.dotPath(),
                                        wantPresent ? "does not contain at least one" : "contains at least one")](
               const Event& event) -> Result<bool>
    {
        // Gives a pointer into the event, not a copy. Null means the target is missing, which
        // fails even when the parameters are wanted absent.
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        if (!target->IsArray())
        {
            return detail::fail(false, trace, notArray);
        }
        const auto elements = target->GetArray();
        std::size_t counted = 0;
        for (const auto& param : params)
        {
            // Literals and fields both end up as a pointer to a JSON value. Only a field can be
            // null.
            const auto* value = param.literal ? &rootOf(*param.literal) : event->at(*param.reference);
            // Skipping leaves the count behind. When every parameter has to count, one absent
            // field is enough to fail: with three parameters the count stops at 2.
            if (value == nullptr)
            {
                continue;
            }
            // Compares whole JSON values, nested ones included. RapidJSON compares numbers by
            // value, so 1 matches 1.0, but the string "1" does not match 1.
            const bool found =
                std::any_of(elements.begin(), elements.end(), [value](const auto& element) { return element == *value; });
            if (found != wantPresent)
            {
                continue;
            }
            // The count only advances when one hit is not enough. It reaches the number of
            // parameters on the last one at the earliest, and only if none was skipped.
            if (anySuffices || ++counted == params.size())
            {
                return detail::succeed(true, trace, success);
            }
        }
        // Reached when no parameter counted, or when too few did. An empty target array ends here
        // if presence is wanted, since nothing can be found in it.
        return detail::fail(false, trace, failure);
    };
}
} // namespace builder::builders::opfilter
