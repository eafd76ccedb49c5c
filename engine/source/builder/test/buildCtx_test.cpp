// Tests of the build context: KVDB availability, clones and the required reader.
#include <memory>

#include <gtest/gtest.h>

#include "builders/buildCtx.hpp"
#include "fixture.hpp"

using builder::builders::BuildCtx;

TEST(BuildCtx, KvdbAvailability)
{
    BuildCtx ctx;
    // There are three answers: true, false, and no value. Without a KVDB list nothing can be said
    // of any name.
    EXPECT_EQ(ctx.isKvdbAvailable("a"), std::nullopt);

    ctx.context().availableKvdbs = {{"a", true}, {"b", false}};
    EXPECT_EQ(ctx.isKvdbAvailable("a"), true);
    EXPECT_EQ(ctx.isKvdbAvailable("b"), false);
    // Names match exactly, including case. A name missing from a list that was set gives no value,
    // which callers can tell from false.
    EXPECT_EQ(ctx.isKvdbAvailable("A"), std::nullopt);
    EXPECT_EQ(ctx.isKvdbAvailable("c"), std::nullopt);
}

TEST(BuildCtx, CloneCopiesNamesAndSharesServices)
{
    auto original = std::make_shared<BuildCtx>(true);
    auto registry = std::make_shared<const builder::RegistryType>();
    original->setRegistry(registry);
    original->context().assetName = "decoder/a/0";
    original->context().availableKvdbs = {{"a", true}};
    original->context().indexDiscardedEvents = true;

    auto clone = original->clone();
    clone->context().assetName = "decoder/b/0";
    clone->context().opName = "x: exists";
    (*clone->context().availableKvdbs)["a"] = false;
    // A clone of a clone starts from the changed copy, and renaming it must leave both earlier
    // contexts alone.
    auto second = clone->clone();
    second->context().assetName = "decoder/c/0";

    EXPECT_EQ(original->context().assetName, "decoder/a/0");
    EXPECT_EQ(original->context().opName, "");
    // The clone set its own entry to false, so this shows that the KVDB map is copied and not
    // shared.
    EXPECT_EQ(original->isKvdbAvailable("a"), true);
    EXPECT_EQ(clone->context().assetName, "decoder/b/0");
    EXPECT_EQ(clone->isKvdbAvailable("a"), false);
    EXPECT_TRUE(clone->isTraceable());
    EXPECT_TRUE(clone->indexDiscardedEvents());
    // Comparing addresses proves that the clone refers to the same registry object and not to an
    // equal one.
    EXPECT_EQ(&clone->registry(), registry.get());
}

TEST(BuildCtx, ReaderIsRequiredWhenAsked)
{
    BuildCtx ctx;
    // Allowing missing dependencies does not excuse the getters: asking for a reader or registry
    // that was not set still throws.
    ctx.setAllowMissingDependencies(true);
    EXPECT_TRUE(ctx.allowMissingDependencies());
    EXPECT_THAT([&] { ctx.getStoreNSReader(); }, throwsMessage("Store namespace reader not set in build context"));
    EXPECT_THAT([&] { ctx.registry(); }, throwsMessage("Registry not set in build context"));
}
