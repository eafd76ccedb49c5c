// Tests of TemporaryDirectory across processes: a re-executed child leaves none behind, a
// forked child keeps the parent's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <testkit/temporaryDirectory.hpp>

namespace
{
// The child names its directory on stderr; the parent reads it there.
::testing::Matcher<const std::string&> remember(std::string& reported)
{
    return ::testing::Truly(
        [&reported](const std::string& text)
        {
            reported = text;
            return true;
        });
}

TEST(TemporaryDirectory, AReexecutedChildLeavesNoDirectoryBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* how;
        void (*end)();
    } endings[] = {
        {"exit", [] { std::exit(3); }},
        {"endChild", [] { testkit::endChild(3); }},
    };
    for (const auto& ending : endings)
    {
        std::string reported;
        EXPECT_EXIT(
            {
                const testkit::TemporaryDirectory own("kelto-child");
                own.write("deep/file", "x");
                std::fputs(own.path().c_str(), stderr);
                ending.end();
            },
            ::testing::ExitedWithCode(3), remember(reported))
            << ending.how;
        EXPECT_THAT(reported, ::testing::StartsWith("/tmp/kelto-child-")) << ending.how;
        EXPECT_FALSE(std::filesystem::exists(reported)) << ending.how;
    }
}

// A forked child shares the parent's directory: ending it must not take that away.
TEST(TemporaryDirectory, AForkedChildKeepsTheParentsDirectory)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const testkit::TemporaryDirectory parent("kelto-parent");
    EXPECT_EXIT(testkit::endChild(0), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(parent.path()));
}
} // namespace
