// Tests of the map stage: entries in order whatever each returns, and refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders/stage/map.hpp"
#include "fixture.hpp"
#include "helpers.hpp"
#include "run.hpp"

namespace
{
// Builds a map stage from JSON text with the fake helpers and checks the chain it yields and the
// event it leaves. A failing entry does not stop the later ones, and malformed definitions throw
// while building.
class MapStage : public ::testing::Test
{
protected:
    void SetUp() override { registerFakeHelpers(*fixture.registry); }

    base::FormulaPtr build(const char* definition)
    {
        return builder::builders::mapStageBuilder(json::Json(definition), fixture.ctx);
    }

    BuildFixture fixture;
};
} // namespace

TEST_F(MapStage, EntriesRunInOrderWhateverEachReturns)
{
    // The second entry fails because $missing is absent, yet the third still overwrites a. The
    // last one reads a after that write, so b becomes "second" and not "first".
    const auto map = build(R"([{"a": "first"}, {"a": "$missing"}, {"a": "second"}, {"b": "$a"}])");
    EXPECT_TRUE(map->isChain());
    EXPECT_EQ(map->getName(), "stage.map");
    EXPECT_EQ(operandNames(map),
              (std::vector<std::string> {R"(a: map("first"))", "a: map($missing)", R"(a: map("second"))", "b: map($a)"}));

    Runner runner;
    EXPECT_TRUE(runner(map));
    EXPECT_EQ(runner.str(), R"({"a":"second","b":"second"})");
}

TEST_F(MapStage, Refusals)
{
    // One bad entry refuses the whole stage, even when a valid one comes before it.
    const struct
    {
        const char* definition;
        const char* error;
    } cases[] = {
        {R"({})", "Stage 'map' expects an array but got 'object'"},
        {R"("a")", "Stage 'map' expects an array but got 'string'"},
        {R"([])", "Stage 'map' expects a non-empty array but got an empty array"},
        {R"([{"a": 1}, {"a": 1, "b": 2}])", "Expected operation definition to have 1 key, got '2'"},
        {R"([{"a": 1}, "b"])", "Expected 'object' type for operation definition, got 'string'"},
    };
    for (const auto& c : cases)
    {
        EXPECT_THAT([&] { build(c.definition); }, throwsMessage(c.error)) << c.definition;
    }
}
