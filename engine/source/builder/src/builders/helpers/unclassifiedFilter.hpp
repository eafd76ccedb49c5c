// Declares the unclassified events filter for the filter registration.
#pragma once
#include "builders/types.hpp"

// "index_unclassified_events": the policy indexes unclassified events and
// this event's integration category is "unclassified".
namespace builder::builders::opfilter
{
// Only on the target kelto.integration.category; the policy's setting is
// read when the asset is built.
FilterOp opBuilderHelperIndexUnclassifiedEvents(const Reference& targetField,
                                                const OpArgs& opArgs,
                                                const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
