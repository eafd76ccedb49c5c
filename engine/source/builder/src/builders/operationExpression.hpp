// Declares the builder of one map or check list entry, for the map and check stages.
#pragma once
#include "builders/operationTerm.hpp"

namespace builder::builders
{
// One {target: definition} entry of a map list or a check list: a term for
// a helper call, a literal or a reference; for an object or an array one
// entry per member or element, under the target.
base::FormulaPtr buildOperationExpression(const json::Json& definition, const BuildCtxPtr& buildCtx, HelperType type);
} // namespace builder::builders
