// Declares the set membership filters for the filter registration.
#pragma once
#include "builders/types.hpp"

// Tests of the target against a set: "one_of", "is_key_of", "has_only_keys"
// and "has_any_bit".
namespace builder::builders::opfilter
{
// one_of([...]) or one_of($array): the target equals one of the elements.
FilterOp opBuilderHelperMatchValue(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);

// is_key_of({...}) or is_key_of($object): the target text names a member.
FilterOp opBuilderHelperMatchKey(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);

// has_only_keys([...]) or has_only_keys($array): every member name of the
// target object is listed (and none is repeated).
FilterOp opBuilderHelperKeysExistInList(const Reference& targetField,
                                        const OpArgs& opArgs,
                                        const BuildCtxPtr& buildCtx);

// has_any_bit(mask): the target, a hexadecimal text or a non-negative
// integer, shares a set bit with the mask.
FilterOp opBuilderHelperBinaryAnd(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
