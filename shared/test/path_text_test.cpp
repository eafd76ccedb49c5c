// Path names as text: dot-dot components, joins, the absolute form and the search path.
#include <gtest/gtest.h>

#include <string>

#include <shared/path_text.h>
#include <testkit/tempHome.hpp>

namespace
{
TEST(PathChecks, DotDotComponents)
{
    struct Case
    {
        const char* path;
        int expected;
    };
    const Case cases[] = {
        {"..", 1}, {"../x", 1}, {"x/..", 1}, {"x/../y", 1}, {".", 0}, {"x/..y", 0}, {"..x/y", 0}, {"a/b", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(w_path_has_dotdot(c.path), c.expected) << c.path;
    }
}

// The last component, as POSIX basename names it (trailing slashes dropped).
TEST(PathChecks, BaseNames)
{
    struct Case
    {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/var/log/kelto.log", "kelto.log"}, {"dir/", "dir"}, {"name", "name"}, {"/", "/"}, {"", "."},
    };
    for (const auto& c : cases)
    {
        std::string path = c.path;
        EXPECT_STREQ(w_basename(path.data()), c.expected) << c.path;
    }
}

using PathText = testkit::TempHomeTest;

TEST_F(PathText, SmallPathHelpers)
{
    EXPECT_EQ(w_is_in_path("sh"), 1);
    EXPECT_EQ(w_is_in_path("no-such-program-kelto"), 0);
    EXPECT_EQ(w_is_in_path(""), 0);

    char buffer[4096];
    EXPECT_STREQ(w_abspath("/abs/path", buffer, sizeof buffer), "/abs/path");
    EXPECT_EQ(std::string(w_abspath("rel", buffer, sizeof buffer)), m_dir.string() + "/rel");
    char tiny[4];
    EXPECT_EQ(w_abspath("rel", tiny, sizeof tiny), nullptr);

    EXPECT_EQ(w_path_with_slash("dir", buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "dir/");
    EXPECT_EQ(w_path_with_slash("dir/", buffer, sizeof buffer), 4);
    EXPECT_EQ(w_path_with_slash("", buffer, sizeof buffer), 0);
    char path[] = "a/b/c";
    w_path_to_backslashes(path);
    EXPECT_STREQ(path, "a\\b\\c");
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x"));
}
} // namespace
