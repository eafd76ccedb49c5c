// index_unclassified_events: the policy's setting and the event's integration category.
#include "builders/helpers/unclassifiedFilter.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// The pointer form is computed on the first call and then shared. Since the static lives until the
// program ends, returning a reference to it is fine, and C++ guarantees that concurrent first
// calls initialise it once.
const std::string& categoryPointer()
{
    static const std::string POINTER = json::Json::dotPathToPointer("kelto.integration.category");
    return POINTER;
}
} // namespace

FilterOp opBuilderHelperIndexUnclassifiedEvents(const Reference& targetField,
                                                const OpArgs& opArgs,
                                                const BuildCtxPtr& buildCtx)
{
    // The helper works on this one field only, and any other target stops the build. Paths are
    // compared in pointer form, while the message shows the dotted form.
    if (targetField.jsonPath() != categoryPointer())
    {
        throw std::runtime_error(fmt::format(
            "index_unclassified_events: target field must be 'kelto.integration.category', got '{}'",
            targetField.dotPath()));
    }
    utils::assertSize(opArgs, 0);

    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    // The policy's setting is copied into the operation when it is built. Changing it later has no
    // effect on operations that already exist.
    return [trace,
            pointer = pointerOf(targetField),
            enabled = buildCtx->context().indexUnclassifiedEvents,
            refused = detail::traceText(
                trace,
                "[{}] -> Failure: Policy index_unclassified_events=false or category is not 'unclassified'",
                name),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            notString = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' is not a string", name, targetField.dotPath()),
            success = detail::traceText(
                trace,
                "[{}] -> Success: Policy index_unclassified_events=true and category is 'unclassified'",
                name)](const Event& event) -> Result<bool>
    {
        // Tested before the event is read, so with the setting off the outcome is the same for
        // every event, even one without a category.
        if (!enabled)
        {
            return detail::fail(false, trace, refused);
        }
        const auto [status, category] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return detail::fail(false, trace, notFound);
        }
        if (status == json::Json::NotString)
        {
            return detail::fail(false, trace, notString);
        }
        // The comparison is exact and case-sensitive, so "Unclassified" is refused. The text is
        // the same as for a disabled setting, so the trace alone does not tell the two apart.
        if (category != "unclassified")
        {
            return detail::fail(false, trace, refused);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace builder::builders::opfilter
