// The first_of stage: items of a check and outputs, the first matching item delivers.
#include "builders/stage/firstOf.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
// Also the root of the names below: the item at index 0 is "first_of.item-0" and its outputs are
// grouped under "first_of.item-0.then".
constexpr const char* STAGE = "first_of";

// The check goes through the registry's own "check" builder, so an item accepts the same forms as
// a check stage elsewhere. `item` serves only to prefix the errors.
base::FormulaPtr buildCheck(const std::string& item, const json::Json& check, const BuildCtxPtr& buildCtx)
{
    try
    {
        auto found = buildCtx->registry().get<StageBuilder>("check");
        if (std::holds_alternative<base::Error>(found))
        {
            // Thrown inside the try, so a missing builder is reported with the item's name just
            // like a check that fails to build.
            throw std::runtime_error("check builder not found in registry");
        }
        return std::get<StageBuilder>(found)(check, buildCtx);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("{}: failed to build check: {}", item, e.what()));
    }
}

// Turns one entry such as {"file": "alerts"} into its output term: the key picks the builder and
// the value is handed to it untouched, to be validated there.
base::FormulaPtr buildOutput(const std::string& item, const json::Json& declaration, const BuildCtxPtr& buildCtx)
{
    const auto members = declaration.getObject();
    if (!members)
    {
        throw std::runtime_error(
            fmt::format("{}: 'then' array items must be objects but got '{}'", item, declaration.typeName()));
    }
    // Exactly one key, so that the front() below exists and no second output in the same object is
    // silently dropped.
    if (members->size() != 1)
    {
        throw std::runtime_error(fmt::format(
            "{}: 'then' array items must have exactly one key-value pair but got {}", item, members->size()));
    }
    const auto& [key, settings] = members->front();
    // Tested before the registry lookup because the registry also holds stages that are not
    // outputs: "check" would be found there, but is refused here.
    if (key != "kelto-indexer" && key != "file")
    {
        throw std::runtime_error(fmt::format("{}: unsupported output type '{}'", item, key));
    }
    auto found = buildCtx->registry().get<StageBuilder>(key);
    if (std::holds_alternative<base::Error>(found))
    {
        throw std::runtime_error(fmt::format("{}: unknown output type '{}'", item, key));
    }
    try
    {
        return std::get<StageBuilder>(found)(settings, buildCtx);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("{}: failed to build output '{}': {}", item, key, e.what()));
    }
}

base::FormulaPtr buildThen(const std::string& item, const json::Json& then, const BuildCtxPtr& buildCtx)
{
    try
    {
        const auto declarations = then.getArray();
        if (!declarations)
        {
            throw std::runtime_error(fmt::format("{}: 'then' expects an array but got '{}'", item, then.typeName()));
        }
        // An empty list is a build error, so a matching item has at least one output to deliver
        // to.
        if (declarations->empty())
        {
            throw std::runtime_error(fmt::format("{}: 'then' expects at least one output", item));
        }
        std::vector<base::FormulaPtr> outputs;
        outputs.reserve(declarations->size());
        for (const auto& declaration : *declarations)
        {
            outputs.push_back(buildOutput(item, declaration, buildCtx));
        }
        return base::Broadcast::create(fmt::format("{}.then", item), std::move(outputs));
    }
    catch (const std::exception& e)
    {
        // Only the message of the caught exception is kept, and each level adds its prefix. For an
        // empty 'then' in item 0 this gives "first_of.item-0: failed to build then:
        // first_of.item-0: 'then' expects at least one output".
        throw std::runtime_error(fmt::format("{}: failed to build then: {}", item, e.what()));
    }
}

base::FormulaPtr buildItem(const std::string& item, const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    const auto members = definition.getObject();
    if (!members)
    {
        throw std::runtime_error(fmt::format("{}: item must be an object but got '{}'", item, definition.typeName()));
    }
    // With the size settled first, indexes 0 and 1 below are valid, and a third key is refused
    // instead of ignored.
    if (members->size() != 2)
    {
        throw std::runtime_error(
            fmt::format("{}: item must have exactly 'check' and 'then' keys but has {}", item, members->size()));
    }
    // Keys are matched by position: 'check' has to be the first member getObject returns and
    // 'then' the second.
    if (std::get<0>((*members)[0]) != "check")
    {
        throw std::runtime_error(fmt::format("{}: item missing 'check' key", item));
    }
    if (std::get<0>((*members)[1]) != "then")
    {
        throw std::runtime_error(fmt::format("{}: item missing 'then' key", item));
    }
    // Built before the outputs, so an item with errors in both parts reports the check's.
    auto condition = buildCheck(item, std::get<1>((*members)[0]), buildCtx);
    auto consequence = buildThen(item, std::get<1>((*members)[1]), buildCtx);
    return base::Implication::create(item, std::move(condition), std::move(consequence));
}
} // namespace

// The first item that fails to build fails the whole stage; no partial list of items is returned.
base::FormulaPtr firstOfStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    const auto items = definition.getArray();
    if (!items)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects an array but got '{}'", STAGE, definition.typeName()));
    }
    if (items->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects a non-empty array", STAGE));
    }
    std::vector<base::FormulaPtr> operands;
    operands.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i)
    {
        try
        {
            // `buildCtx` is passed on unchanged, so nested outputs see the same trace and
            // validation settings as the stage.
            operands.push_back(buildItem(fmt::format("{}.item-{}", STAGE, i), (*items)[i], buildCtx));
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(fmt::format("Stage '{}' failed to process item {}: {}", STAGE, i, e.what()));
        }
    }
    // Operands keep the order of the array, which decides the item that delivers when several
    // checks hold.
    return base::Or::create(STAGE, std::move(operands));
}
} // namespace builder::builders
