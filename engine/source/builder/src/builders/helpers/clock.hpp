// Declares the clock helpers now() and now_epoch() for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that give a field the current time.
namespace builder::builders
{
// now(): the current UTC time as "%Y-%m-%dT%H:%M:%SZ".
MapOp opBuilderHelperGetDate(const OpArgs& args, const BuildCtxPtr& buildCtx);
// now_epoch(): the current time in whole seconds since the epoch.
MapOp opBuilderHelperEpochTimeFromSystem(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
