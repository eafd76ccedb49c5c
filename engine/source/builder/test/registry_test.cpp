// Tests of the builder registry: the first registration wins, lookups per kind.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "builders/types.hpp"

namespace
{
using builder::builders::StageBuilder;

StageBuilder namedStage(const std::string& name)
{
    return [name](const json::Json&, const builder::builders::BuildCtxPtr&) -> base::FormulaPtr
    { return base::And::create(name, {}); };
}

std::string builtName(const std::variant<StageBuilder, base::Error>& found)
{
    return std::get<StageBuilder>(found)(json::Json {}, nullptr)->getName();
}
} // namespace

TEST(BuilderRegistry, FirstRegistrationWins)
{
    builder::Registry<StageBuilder> registry;
    EXPECT_FALSE(registry.add("check", namedStage("first")));
    const auto again = registry.add("check", namedStage("second"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, "Builder 'check' already registered");
    EXPECT_EQ(builtName(registry.get("check")), "first");

    // The meta-registry reports nothing on a repeated name and keeps the first.
    builder::RegistryType meta;
    meta.add<StageBuilder>("check", namedStage("first"));
    meta.add<StageBuilder>("check", namedStage("second"));
    EXPECT_EQ(builtName(meta.get<StageBuilder>("check")), "first");
}

TEST(BuilderRegistry, LookupIsExactAndPerKind)
{
    builder::RegistryType meta;
    meta.add<StageBuilder>("check", namedStage("check"));
    for (const std::string name : {"Check", "", "chec"})
    {
        const auto found = meta.get<StageBuilder>(name);
        ASSERT_TRUE(std::holds_alternative<base::Error>(found)) << name;
        EXPECT_EQ(std::get<base::Error>(found).message, "Builder '" + name + "' not registered");
    }
    // A stage name is not an enrichment name.
    EXPECT_TRUE(std::holds_alternative<base::Error>(meta.get<builder::builders::EnrichmentBuilder>("check")));
}
