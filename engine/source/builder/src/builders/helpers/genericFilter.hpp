// Declares the generic equality and existence filters for the filter registration.
#pragma once
#include "builders/types.hpp"

// "filter", the equality test of check lists, and the existence tests.
namespace builder::builders::opfilter
{
// filter(value) or filter($reference): the target equals the argument.
FilterOp filterBuilder(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);

// Token of "filter": the literal itself, or the referenced field's schema
// type (null when the schema does not know it).
DynValToken filterValidator();

// exists() and not_exists(): a field holding null is present.
FilterOp opBuilderHelperExists(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
FilterOp opBuilderHelperNotExists(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
