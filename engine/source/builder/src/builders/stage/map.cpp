// The map stage: each entry built through the operation expression, chained in order.
#include "builders/stage/map.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "builders/operationExpression.hpp"

namespace builder::builders
{
// Turns a JSON array of entries into one chain, with an operand per entry in array order. A value
// that is not an array, or an empty one, throws before any entry is built. An exception from one
// entry's build passes through to the caller, so no partial chain is ever returned.
base::FormulaPtr mapStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    const auto entries = definition.getArray();
    if (!entries)
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects an array but got '{}'", "map", definition.typeName()));
    }
    if (entries->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects a non-empty array but got an empty array", "map"));
    }
    std::vector<base::FormulaPtr> operands;
    operands.reserve(entries->size());
    for (const auto& entry : *entries)
    {
        operands.push_back(buildOperationExpression(entry, buildCtx, HelperType::MAP));
    }
    return base::Chain::create("stage.map", std::move(operands));
}
} // namespace builder::builders
