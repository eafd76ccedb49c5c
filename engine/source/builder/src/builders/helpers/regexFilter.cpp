// regex_match and regex_not_match: a pattern compiled once, searched in the target text.
#include "builders/helpers/regexFilter.hpp"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <re2/re2.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// Shared by both filters, with wantMatch choosing which search outcome passes. The pattern is
// checked and compiled at build time, and the returned closure does only the field read and the
// search.
FilterOp regexFilter(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx, bool wantMatch)
{
    utils::assertSize(opArgs, 1);
    utils::assertValue(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const auto pattern = detail::asValue(opArgs, 0)->value().getString();
    // The optional is empty for a literal that is not a string, such as 5, and this must be tested
    // before the pattern is dereferenced.
    if (!pattern)
    {
        throw std::runtime_error(
            fmt::format("{} function: Regex pattern expected a string but got {}", name, opArgs[0]->text()));
    }
    // Quiet: an invalid pattern from an asset is reported, not logged.
    auto regex = std::make_shared<const RE2>(*pattern, RE2::Quiet);
    // RE2 does not throw on a bad pattern but records the error, so it has to be asked for before
    // first use.
    if (!regex->ok())
    {
        throw std::runtime_error(wantMatch ? fmt::format("Invalid regex: \"{}\".", *pattern)
                                           : fmt::format("\"{}\" function: Invalid regex: \"{}\".", name, *pattern));
    }

    const bool trace = buildCtx->isTraceable();
    return [trace,
            pointer = pointerOf(targetField),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            regex = std::move(regex),
            wantMatch,
            success = detail::traceText(trace, "[{}] -> Success", name),
            failure = detail::traceText(
                trace, wantMatch ? "[{}] -> Failure: Regex did not match" : "[{}] -> Failure: Regex did match", name)](
               const Event& event) -> Result<bool>
    {
        const auto [status, text] = event->readStringView(pointer);
        // An absent field fails both filters, so regex_not_match does not pass merely because
        // there was nothing to search.
        if (status != json::Json::Found)
        {
            return detail::fail(false, trace, notFound);
        }
        // PartialMatch searches anywhere, so a pattern needs ^ and $ to cover the whole text. With
        // "err" and the text "stderr" the search gives true, which passes regex_match and fails
        // regex_not_match.
        if (RE2::PartialMatch(text, *regex) != wantMatch)
        {
            return detail::fail(false, trace, failure);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace

// Passes when the pattern is found in the target.
FilterOp opBuilderHelperRegexMatch(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    return regexFilter(targetField, opArgs, buildCtx, true);
}

// Passes when the target is present and the pattern is not found in it.
FilterOp opBuilderHelperRegexNotMatch(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    return regexFilter(targetField, opArgs, buildCtx, false);
}
} // namespace builder::builders::opfilter
