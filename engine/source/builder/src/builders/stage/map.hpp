// Declares the map stage builder for the stage registration.
#pragma once
#include "builders/types.hpp"

namespace builder::builders
{
// "map": [{target: value or helper call}, ...], applied in order, each one
// whatever the one before it did.
base::FormulaPtr mapStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
