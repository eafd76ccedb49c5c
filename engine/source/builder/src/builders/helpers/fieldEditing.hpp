// Declares the field editing helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that move, remove and prune event fields around their target.
namespace builder::builders
{
// merge($source[, deep]): moves the source object or array into the target.
TransformOp opBuilderHelperMerge(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx);
// delete(): removes the target.
TransformOp opBuilderHelperDeleteField(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx);
// rename($source): moves the source to the target, never overwriting it.
TransformOp opBuilderHelperRenameField(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx);
// delete_fields_with_value(value | $field): removes the target's members equal to it.
TransformOp opBuilderHelperDeleteFieldsWithValue(const Reference& targetField,
                                                 const OpArgs& args,
                                                 const BuildCtxPtr& buildCtx);
} // namespace builder::builders
