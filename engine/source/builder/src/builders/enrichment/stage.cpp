// The enrichment stage's chain and its traced accept.
#include "builders/enrichment/stage.hpp"

#include <utility>

namespace builder::builders::enrichment
{
// Builds the accept operation over a flag it shares with whoever else holds the pointer. The terms
// must finish setting the flag before this runs, since it is read once per call.
TransformOp conditionalAccept(std::shared_ptr<bool> applied)
{
    return [applied = std::move(applied)](std::shared_ptr<json::Json> event)
    {
        // The flag outlives a single event. Left set, it would make a later event that no term
        // enriched report SUCCESS.
        if (*applied)
        {
            *applied = false;
            return base::result::makeSuccess(std::move(event), std::string("SUCCESS"));
        }
        return base::result::makeFailure(std::move(event), std::string());
    };
}

base::FormulaPtr makeStage(const std::string& name,
                           std::vector<base::FormulaPtr> terms,
                           bool trace,
                           const std::shared_ptr<bool>& applied)
{
    auto chain = base::Chain::create(name, std::move(terms));
    if (!trace)
    {
        return chain;
    }
    // The accept term must hold the very bool the terms write to, so the shared pointer is passed
    // on and no new flag is made.
    auto accept = TransformTerm::create("ConditionalAccept", conditionalAccept(applied));
    return base::Implication::create(name, std::move(chain), std::move(accept));
}
} // namespace builder::builders::enrichment
