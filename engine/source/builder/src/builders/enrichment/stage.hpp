// The shape every enrichment stage shares, for the geo and IOC stages.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <base/expression.hpp>

#include "builders/types.hpp"

// The shape every enrichment stage shares: a chain of its terms and, when the
// policy traces, an implication whose consequence reports whether any term of
// the chain enriched the event.
namespace builder::builders::enrichment
{
// Success "SUCCESS" when a term set the flag (which it clears), else a
// failure with an empty trace; the event passes through.
TransformOp conditionalAccept(std::shared_ptr<bool> applied);

// The flag is the one the terms set; a stage built without tracing is the chain alone.
base::FormulaPtr makeStage(const std::string& name,
                           std::vector<base::FormulaPtr> terms,
                           bool trace,
                           const std::shared_ptr<bool>& applied);
} // namespace builder::builders::enrichment
