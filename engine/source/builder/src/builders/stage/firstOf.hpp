// Declares the first_of stage builder for the stage registry.
#pragma once
#include "builders/types.hpp"

namespace builder::builders
{
// "first_of": [{"check": ..., "then": [outputs]}, ...]; each event goes to the
// outputs of the first item whose check holds.
base::FormulaPtr firstOfStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
