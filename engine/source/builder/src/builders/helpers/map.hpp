// Declares the "map" helper and its value token, for the map stage and the registration.
#pragma once
#include "builders/types.hpp"

// "map": copies a literal or another field into the target.
namespace builder::builders::opmap
{
// Token of the written value: the literal itself, or the referenced
// field's schema type (null when the schema does not know it).
DynValToken mapValidator();

MapOp mapBuilder(const OpArgs& args, const BuildCtxPtr& buildCtx);
MapOp mapValue(const OpArgs& args, const BuildCtxPtr& buildCtx);
MapOp mapReference(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opmap
