// The outputs stage: every listed output on every event, one shared event text, and the
// traces of a test build.
#include "builders/stage/outputs.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "builders/directTerm.hpp"
#include "builders/ibuildCtx.hpp"
#include "builders/stage/eventText.hpp"

namespace builder::builders
{
namespace
{
// Builds one broadcast out of the listed outputs, each made by the builder registered under its
// key. Outside a test build, two extra terms enclose them: the first starts the shared event text
// and the last ends it. Their order in the vector therefore matters, and outputs must stay between
// them.
constexpr const char* STAGE = "outputs";
} // namespace

// Checks the definition's shape first, then each entry as it is reached, so a bad third entry
// throws after two outputs were built; those are released with the vector.
base::FormulaPtr outputsStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    const auto entries = definition.getArray();
    if (!entries)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects an array but got '{}'", STAGE, definition.typeName()));
    }
    if (entries->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects a non-empty array", STAGE));
    }

    std::vector<base::FormulaPtr> outputs;
    // Two more than the entries, for the opening and closing terms: three outputs give five
    // operands, or three in a test build.
    outputs.reserve(entries->size() + 2);
    // Outputs that write the event's text share one serialisation of it; a test build writes nothing.
    const bool delivers = !buildCtx->isTraceable();
    if (delivers)
    {
        outputs.push_back(directTerm("outputs.text",
                                     [](json::Json& event, const std::shared_ptr<const json::Json>&)
                                     {
                                         EventText::begin(event);
                                         return true;
                                     }));
    }
    for (const auto& entry : *entries)
    {
        auto members = entry.getObject();
        if (!members)
        {
            throw std::runtime_error(fmt::format(
                "Stage '{}' expects an array of objects but got an item of type '{}'", STAGE, entry.typeName()));
        }
        // Also what makes front() valid below, since an empty object is refused here too.
        if (members->size() != 1)
        {
            throw std::runtime_error(fmt::format("Stage '{}' expects an array of objects with a single key-value "
                                                 "pair but got an item with {} key-value pairs",
                                                 STAGE,
                                                 members->size()));
        }
        // Both names refer into members, which lives until the end of this pass of the loop.
        const auto& [key, settings] = members->front();
        auto found = buildCtx->registry().get<StageBuilder>(key);
        if (std::holds_alternative<base::Error>(found))
        {
            throw std::runtime_error(fmt::format("Stage '{}' unknown output '{}'", STAGE, key));
        }
        // The builder's own message is kept and prefixed with the output's key, so the error tells
        // which entry failed.
        try
        {
            outputs.push_back(std::get<StageBuilder>(found)(settings, buildCtx));
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(
                fmt::format("Stage '{}' failed to build output '{}': {}", STAGE, key, e.what()));
        }
    }
    if (delivers)
    {
        // A chain runs every step, whatever the outputs answered.
        outputs.push_back(directTerm("outputs.done",
                                     [](json::Json&, const std::shared_ptr<const json::Json>&)
                                     {
                                         // Pairs with the begin in the first operand and has to
                                         // come after the last output that uses the text.
                                         EventText::end();
                                         return true;
                                     }));
    }
    return base::Broadcast::create(STAGE, std::move(outputs));
}
// Only formats the text: the name "x" gives "x -> Success (not written in a test)".
std::string notWrittenTrace(std::string_view traceName)
{
    return fmt::format("{} -> Success (not written in a test)", traceName);
}
} // namespace builder::builders
