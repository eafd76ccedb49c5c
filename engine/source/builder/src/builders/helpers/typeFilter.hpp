// Declares the kind and array length filters for the filter registration.
#pragma once
#include "builders/types.hpp"

// Tests of the target's kind ("is_string", "is_not_array", ...) and of an
// array's length.
namespace builder::builders::opfilter
{
// The target is (negated: is not) a value of this kind; an absent target fails either way.
FilterOp typeMatcher(const Reference& targetField,
                     const OpArgs& opArgs,
                     const BuildCtxPtr& buildCtx,
                     json::Json::Type type,
                     bool negated);

// array_length_eq(n): the target is an array of exactly n elements.
FilterOp opBuilderHelperArrayLength(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
