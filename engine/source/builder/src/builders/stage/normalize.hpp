// Declares the normalize stage builder for the stage registration.
#pragma once
#include "builders/types.hpp"

namespace builder::builders
{
// "normalize": blocks of check, parse and map, in that order inside a block;
// every block is tried on every event.
base::FormulaPtr normalizeStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
