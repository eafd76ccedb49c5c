// Tests of the closest known name to a mistyped one.
#include <gtest/gtest.h>

#include <text/closestName.hpp>

namespace
{
TEST(ClosestName, TheNearestKnownNameOrNone)
{
    const std::vector<std::string> known {"indexer_flush_interval", "indexer_max_batch", "debug", "output_path"};
    const struct
    {
        const char* name;
        const char* closest;
    } cases[] {
        {"indexer_flush_intervall", "indexer_flush_interval"},
        {"indexer_flush_interva", "indexer_flush_interval"},
        {"indexre_max_batch", "indexer_max_batch"},
        {"debgu", "debug"},
        {"Debug", "debug"},
        {"output-path", "output_path"},
        // Nothing alike: no guess rather than a wrong one.
        {"threads", ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(base::utils::closestName(c.name, known), c.closest) << c.name;
    }
    EXPECT_EQ(base::utils::closestName("debug", {}), "");
    // The first of two at the same distance.
    EXPECT_EQ(base::utils::closestName("ab", {"ax", "xb"}), "ax");
    // A bound of one's own: one edit, not two.
    EXPECT_EQ(base::utils::closestName("normalise", {"name", "normalize"}, 1), "normalize");
    EXPECT_EQ(base::utils::closestName("date", {"name", "normalize"}, 1), "");
    // Two neighbours swapped are one edit, at either end too.
    for (const auto* swapped : {"nromalize", "normalzie", "onrmalize", "normaliez"})
    {
        EXPECT_EQ(base::utils::closestName(swapped, {"name", "normalize"}, 1), "normalize") << swapped;
    }
    EXPECT_EQ(base::utils::closestName("nromalzie", {"normalize"}, 1), "");
    EXPECT_EQ(base::utils::closestName("date", {"name", "normalize"}), "name");
}
} // namespace
