// The array_contains_all, _any and _none filter helpers, for the helper registry.
#pragma once
#include "builders/types.hpp"

// "array_contains_all", "array_contains_any" and "array_contains_none": which
// of the parameters (literals or fields) the target array holds.
namespace builder::builders::opfilter
{
// anySuffices: one parameter that counts is enough; wantPresent: a parameter
// counts when found (else when not found). An absent referenced field never counts.
FilterOp opBuilderHelperArrayPresence(const Reference& targetField,
                                      const OpArgs& opArgs,
                                      bool anySuffices,
                                      bool wantPresent,
                                      const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
