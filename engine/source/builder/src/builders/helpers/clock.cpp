// now() and now_epoch(): the current time written into the target, in UTC.
#include "builders/helpers/clock.hpp"

#include <chrono>

#include <date/date.h>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
using base::result::Result;

// Builds two map operations that take no arguments, ignore the event and read the system clock
// each time they run, so one operation can give different events different times. Trace texts are
// formatted at build time and captured by value, because the operations outlive the build call.
MapOp opBuilderHelperGetDate(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 0);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    return [trace,
            success = detail::traceText(trace, "{} -> Success", opName),
            failure = detail::traceText(trace, "{} -> Failed to generate current date", opName)](
               const std::shared_ptr<const json::Json>&) -> Result<json::Json>
    {
        // Flooring to whole seconds keeps fractions out of %S: a time ending in 05.9 is written as
        // 05Z.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto text = date::format("%Y-%m-%dT%H:%M:%SZ", now);
        if (text.empty())
        {
            return detail::fail(json::Json {}, trace, failure);
        }
        json::Json result;
        result.setString(text, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

MapOp opBuilderHelperEpochTimeFromSystem(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 0);
    const bool trace = buildCtx->isTraceable();
    return [trace, success = detail::traceText(trace, "{} -> Success", buildCtx->context().opName)](
               const std::shared_ptr<const json::Json>&) -> Result<json::Json>
    {
        // The cast cuts off the fraction, so 1700000000.9 seconds since the epoch gives
        // 1700000000.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        json::Json result;
        result.setInt64(static_cast<int64_t>(seconds.count()), "");
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace builder::builders
