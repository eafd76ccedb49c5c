// Declares the epoch and date text conversion helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that convert between epoch seconds and date text.
namespace builder::builders
{
// epoch_to_date($field): "YYYY-MM-DDTHH:MM:SS.ffffffZ" of a number of seconds.
MapOp opBuilderHelperDateFromEpochTime(const OpArgs& args, const BuildCtxPtr& buildCtx);
// date_to_epoch($field[, format]): seconds, to the microsecond, of a date text
// read with the format (default "%Y-%m-%dT%H:%M:%SZ") and its offset or zone.
MapOp opBuilderHelperDateToEpochTime(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
