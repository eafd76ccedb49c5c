// Directories in a temporary home: making, listing, sizing without following links,
// and clearing all but the files kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <shared/dir_op.h>
#include <shared/file_info.h>
#include <shared/string_op.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

using ::testing::ElementsAre;

namespace
{
using Directories = testkit::TempHomeTest;

TEST_F(Directories, DirectoryTreesAndListings)
{
    // A regular file in the middle of the path makes the whole call fail, since no directory can
    // be made beneath it.
    put("a", "file");
    EXPECT_EQ(mkdir_ex("a/b/c"), -1);
    EXPECT_EQ(mkdir_ex("x/y/z"), 0);
    // An existing tree counts as success, and so does the same path with a trailing slash.
    EXPECT_EQ(mkdir_ex("x/y/z"), 0);
    EXPECT_EQ(mkdir_ex("x/y/z/"), 0);
    // Zero means yes here, as with a system call's status, so the result must not be read as a
    // boolean.
    EXPECT_EQ(is_directory("x/y/z"), 0);

    // b is made before a, and y is already there, so the expected a, b, y shows that the names
    // come back sorted, without the dot entries.
    put("x/b", "");
    put("x/a", "");
    char** names = wreaddir("x");
    ASSERT_NE(names, nullptr);
    std::vector<std::string> listed;
    for (size_t i = 0; names[i]; ++i)
    {
        listed.emplace_back(names[i]);
    }
    w_strarray_free(names);
    EXPECT_THAT(listed, ElementsAre("a", "b", "y"));
    EXPECT_EQ(wreaddir("missing"), nullptr);
}

TEST_F(Directories, DirectorySizeCountsWhatIsThere)
{
    std::filesystem::create_directories("d/sub");
    put("d/ten", std::string(10, 'x'));
    put("d/sub/five", std::string(5, 'x'));
    // An entry that cannot be examined (gone, or a dangling link) counts for nothing
    // and does not wipe out the rest.
    std::filesystem::create_symlink(m_dir / "nowhere", "d/dangling");
    EXPECT_FLOAT_EQ(DirSize("d"), 15.0f);
    // A missing starting directory is an error, unlike a missing entry inside one, which is
    // skipped.
    EXPECT_FLOAT_EQ(DirSize("missing"), -1.0f);
}

// Links are not followed: a link back to the directory neither counts twice nor loops.
TEST_F(Directories, DirectorySizeDoesNotFollowLinks)
{
    std::filesystem::create_directories("d");
    put("d/ten", std::string(10, 'x'));
    // The target is resolved from the link's own directory, so it names d/ten; following it would
    // give 20 instead of 10.
    std::filesystem::create_symlink("ten", "d/file-link");
    std::filesystem::create_directory_symlink(".", "d/self");
    EXPECT_FLOAT_EQ(DirSize("d"), 10.0f);
    // With two links back to d, a walk that followed them would double its paths at every level,
    // so the check runs in a child that the alarm kills if it hangs.
    std::filesystem::create_directory_symlink(".", "d/again");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            testkit::endChild(DirSize("d") == 10.0f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "");
}

TEST_F(Directories, ClearDirKeepsListedPaths)
{
    std::filesystem::create_directories("d/keep/deep");
    std::filesystem::create_directories("d/gone/deeper");
    std::filesystem::create_directories("outside");
    put("d/keep/a.txt", "a");
    put("d/keep/b.txt", "b");
    put("d/keep/deep/c.txt", "c");
    put("d/gone/deeper/x", "x");
    put("d/top", "t");
    put("outside/precious", "p");
    std::filesystem::create_directory_symlink(m_dir / "outside", "d/link");
    const char* keep[] = {"keep/a.txt", nullptr};
    // Kept paths are relative to d and end with a null pointer. Keeping keep/a.txt also keeps its
    // parent directory, while b.txt and deep beside it go.
    EXPECT_EQ(clear_dir_except("d", keep), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("d"))
    {
        left.push_back(entry.path().string());
    }
    // Directory iteration has no fixed order, so the paths are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("d/keep", "d/keep/a.txt"));
    // The link in d was removed as a link, without touching what it points to.
    EXPECT_EQ(get("outside/precious"), "p");

    const char* keepDir[] = {"keep", nullptr};
    // Naming a directory protects neither it nor the files in it, so d ends up empty.
    EXPECT_EQ(clear_dir_except("d", keepDir), 0);
    EXPECT_TRUE(std::filesystem::is_empty("d"));
    std::filesystem::create_directories("d/e/f");
    EXPECT_EQ(clear_dir("d"), 0);
    EXPECT_TRUE(std::filesystem::is_empty("d"));
    // Clearing leaves d itself in place; this call removes it too.
    EXPECT_EQ(remove_path_recursive("d"), 0);
    EXPECT_FALSE(std::filesystem::exists("d"));
    EXPECT_EQ(remove_path_recursive("missing"), -1);
}
} // namespace
