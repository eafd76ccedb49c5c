// The kind tests of the target and array_length_eq.
#include "builders/helpers/typeFilter.hpp"

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
using base::result::Result;

// One implementation serves each kind test and its negation. Type and negated are fixed when the
// operation is built, so the failure text is also chosen then, and an event costs one lookup and
// one comparison.
FilterOp typeMatcher(const Reference& targetField,
                     const OpArgs& opArgs,
                     const BuildCtxPtr& buildCtx,
                     json::Json::Type type,
                     bool negated)
{
    utils::assertSize(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    const auto* typeName = json::typeToString(type);
    return [trace,
            pointer = pointerOf(targetField),
            type,
            negated,
            success = detail::traceText(trace, "[{}] -> Success", name),
            wrongType = detail::traceText(trace,
                                          negated ? "[{}] -> Failure: Target field '{}' is a {}"
                                                  : "[{}] -> Failure: Target field '{}' is not a {}",
                                          name,
                                          targetField.dotPath(),
                                          typeName),
            notFound = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath())](
               const Event& event) -> Result<bool>
    {
        // Absence is handled before the negation is applied. Otherwise a "is not" test would pass
        // for a field that does not exist.
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        // Fails when the match equals the negation. A string tested for string gives true against
        // false and passes; with negated set it gives true against true and fails. A number tested
        // for not being a string gives false against true and passes.
        if ((json::typeOf(*target) == type) == negated)
        {
            return detail::fail(false, trace, wrongType);
        }
        return detail::succeed(true, trace, success);
    };
}

FilterOp opBuilderHelperArrayLength(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    utils::assertValue(opArgs, 0);
    const auto& name = buildCtx->context().opName;

    // Read as a signed number so that a negative argument can be recognised and refused. As an
    // unsigned one it would turn into a huge length.
    std::int64_t length = 0;
    try
    {
        // A missing integer reports the standard library's "bad optional access".
        length = detail::asValue(opArgs, 0)->value().get<std::int64_t>().value();
        // Thrown inside the try block, so the handler below catches it and puts its own prefix
        // before this text. Zero is allowed and matches an empty array.
        if (length < 0)
        {
            throw std::runtime_error(fmt::format("{} function: Expected length '{}' cannot be negative", name, length));
        }
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(
            fmt::format("{} function: Expected length parameter is not a valid integer: {}", name, e.what()));
    }

    const bool trace = buildCtx->isTraceable();
    // The cast is sound because negative lengths were refused above, and it allows an unsigned
    // comparison with the array's size. The initialisers of the texts still see the outer, signed
    // length.
    return [trace,
            pointer = pointerOf(targetField),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            notArray = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' is not an array", name, targetField.dotPath()),
            length = static_cast<std::uint64_t>(length),
            success = detail::traceText(trace, "[{}] -> Success: Array has length {}", name, length),
            mismatch = detail::traceText(
                trace, "[{}] -> Failure: Array length does not match expected length {}", name, length)](
               const Event& event) -> Result<bool>
    {
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        // Must precede Size(), which RapidJSON defines for arrays only. A string or an object
        // fails here and is not measured.
        if (!target->IsArray())
        {
            return detail::fail(false, trace, notArray);
        }
        if (target->Size() != length)
        {
            return detail::fail(false, trace, mismatch);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace builder::builders::opfilter
