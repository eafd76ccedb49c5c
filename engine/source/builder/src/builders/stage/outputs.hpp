#pragma once
#include "builders/types.hpp"

namespace builder::builders
{
// "outputs": [{output: settings}, ...]; every listed output receives every event.
base::FormulaPtr outputsStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
