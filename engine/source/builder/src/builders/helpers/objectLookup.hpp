// Declares the object lookup helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// lookup / lookup_merge(object | $object, key | $key[, deep]): the object's
// member named by the key, written or merged into the target.
namespace builder::builders
{
TransformOp opBuilderHelperGetValueGeneric(const Reference& targetField,
                                           const OpArgs& args,
                                           const BuildCtxPtr& buildCtx,
                                           bool merge);
} // namespace builder::builders
