// Tests of the normalize stage: blocks on every event, parts in order, and refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "helpers.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
// Builds normalize stages from JSON text and runs them on events. SetUp has to register both the
// fake helpers and the stage builders, because the normalize builder looks its check, parse and
// map parts up in the registry. Inside a block the parts form a sequence that stops at the first
// failure; between blocks nothing stops, so each event meets each block. Definition errors are
// thrown while building, some by normalize itself and some by a part's builder and then wrapped.
class NormalizeStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerFakeHelpers(*fixture.registry);
        registerStages(*fixture.registry, fixture.schema);
    }

    base::FormulaPtr build(const char* definition)
    {
        return builder::builders::normalizeStageBuilder(json::Json(definition), fixture.ctx);
    }

    BuildFixture fixture;
};

// The first block has all three parts, the second maps without a condition, and the third is
// empty. The n written by the second block shows that it ran even when the first one failed.
constexpr const char* kBlocks = R"([
    {"check": [{"b": "go"}], "parse|o.x": ["<source.ip>"], "map": [{"a": "parsed"}]},
    {"map": [{"n": 1}]},
    {}
])";
} // namespace

TEST_F(NormalizeStage, BlocksRunOnEveryEventPartsInOrder)
{
    const auto normalize = build(kBlocks);
    EXPECT_TRUE(normalize->isChain());
    EXPECT_EQ(normalize->getName(), "normalize");
    // Blocks share one name, so only their position tells them apart.
    EXPECT_EQ(operandNames(normalize), (std::vector<std::string>(3, "normalize-item")));
    const auto& blocks = normalize->getPtr<base::Operation>()->getOperands();
    EXPECT_EQ(operandNames(blocks[0]), (std::vector<std::string> {"stage.check", "parse", "stage.map"}));
    // An empty block is accepted and still takes its place in the chain, with no operands.
    EXPECT_TRUE(operandNames(blocks[2]).empty());

    const struct
    {
        const char* event;
        const char* after;
    } cases[] = {
        // Every part holds.
        {R"({"b": "go", "o": {"x": "1.2.3.4"}})",
         R"({"b": "go", "o": {"x": "1.2.3.4"}, "source": {"ip": "1.2.3.4"}, "a": "parsed", "n": 1})"},
        // The check fails: the block's parse and map do not run, the next block does.
        {R"({"b": "stop", "o": {"x": "1.2.3.4"}})", R"({"b": "stop", "o": {"x": "1.2.3.4"}, "n": 1})"},
        // The parse fails: no map after it.
        {R"({"b": "go", "o": {"x": "text"}})", R"({"b": "go", "o": {"x": "text"}, "n": 1})"},
    };
    for (const auto& c : cases)
    {
        Runner runner(c.event);
        // The stage reports success even when a block's check or parse failed.
        EXPECT_TRUE(runner(normalize)) << c.event;
        // Compares documents, not text, so the order in which members were added does not matter.
        EXPECT_EQ(runner.event(), json::Json(c.after)) << c.event;
    }
}

TEST_F(NormalizeStage, Refusals)
{
    // Parts must come in the order check, parse, map, with at most one parse. A key that merely
    // begins with "parse", such as "parser", is handled as a parse part and refused for its
    // missing bar. Errors from a part's own builder carry a prefix naming the block.
    const struct
    {
        const char* definition;
        const char* error;
    } cases[] = {
        {R"("x")", "Stage 'normalize' expects an array but got 'string'"},
        {R"({})", "Stage 'normalize' expects an array but got 'object'"},
        {R"([])", "Stage 'normalize' expects at least one block"},
        {R"(["x"])", "Stage 'normalize' expects an array of objects but got an item of type 'string'"},
        {R"([{"map": [{"a": 1}], "check": [{"a": 1}]}])", "Stage 'normalize': subblocks must be in order: check, parse, map"},
        {R"([{"parse|a": ["<a>"], "parse|b": ["<b>"]}])",
         "Stage 'normalize': only one 'parse|' (or 'parse') is allowed inside the same object."},
        {R"([{"parse": ["<a>"]}])", "Stage parse: needs the character '|' to indicate the field"},
        {R"([{"parser": ["<a>"]}])", "Stage parse: needs the character '|' to indicate the field"},
        {R"([{"parse|a..b": ["<a>"]}])", "Stage parse: Could not get field: 'DotPath cannot have empty parts'"},
        {R"([{"parse|message": {}}])", "Stage parse: expects an array of strings as value"},
        {R"([{"parse|message": [1]}])", "Stage parse: expects an array of strings but got an item of type 'number'"},
        {R"([{"parse|message": []}])",
         "In stage 'normalize' builder for block 'parse' failed with error: Stage 'parse' expects a non-empty array "
         "but got an empty array"},
        {R"([{"map": {}}])",
         "In stage 'normalize' builder for block 'map' failed with error: Stage 'map' expects an array but got 'object'"},
        {R"([{"normalize": []}])", "In stage 'normalize' block 'normalize' is not supported"},
        {R"([{"": []}])", "In stage 'normalize' block '' is not supported"},
    };
    for (const auto& c : cases)
    {
        EXPECT_THAT([&] { build(c.definition); }, throwsMessage(c.error)) << c.definition;
    }

    // Without the stage builders registered the lookup fails first, so the empty map array is not
    // what gets reported.
    BuildFixture bare;
    EXPECT_THAT([&] { builder::builders::normalizeStageBuilder(json::Json(R"([{"map": []}])"), bare.ctx); },
                throwsMessage("In stage 'normalize' builder for block 'map' not found"));
}
