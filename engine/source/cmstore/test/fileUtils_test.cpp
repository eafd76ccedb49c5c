#include <cmstore/fileUtils.hpp>

#include <gtest/gtest.h>

#include "tempDir.hpp"

namespace
{
namespace fs = std::filesystem;

TEST(FileUtilsTest, WriteFileCreatesParentAndSetsModes)
{
    TempDir dir;
    const auto file = dir.path() / "a" / "b" / "cache_ns.json";
    EXPECT_EQ(cm::store::writeFile(file, "[]"), std::nullopt);
    EXPECT_EQ(readText(file), "[]");
    EXPECT_EQ(modeOf(file), 0640U);
    EXPECT_EQ(modeOf(file.parent_path()), 0750U);

    // Replacing keeps no temporary behind and does not append.
    fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
    EXPECT_EQ(cm::store::writeFile(file, "{\"x\":1}"), std::nullopt);
    EXPECT_EQ(readText(file), "{\"x\":1}");
    EXPECT_EQ(modeOf(file), 0640U);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(FileUtilsTest, WriteFileFailuresAreReturned)
{
    TempDir dir;
    writeText(dir.path() / "plain", "x");
    fs::permissions(dir.path() / "plain", fs::perms(0600), fs::perm_options::replace);
    const auto error = cm::store::writeFile(dir.path() / "plain" / "f.json", "[]");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Failed to create parent directories: Not a directory");
    EXPECT_EQ(modeOf(dir.path() / "plain"), 0600U) << "mode of a file parent untouched";

    fs::create_directory(dir.path() / "taken");
    const auto onDirectory = cm::store::writeFile(dir.path() / "taken", "[]");
    ASSERT_TRUE(onDirectory.has_value());
    EXPECT_EQ(*onDirectory, "Failed to write content to file: " + (dir.path() / "taken").string());
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
}

TEST(FileUtilsTest, ReadJsonFileAndDeleteFile)
{
    TempDir dir;
    const auto file = dir.path() / "doc.json";
    EXPECT_THROW(
        {
            try
            {
                cm::store::readJsonFile(file);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), "Failed to open file for reading: " + file.string());
                throw;
            }
        },
        std::runtime_error);

    writeText(file, R"({"a":[1,2]})");
    EXPECT_EQ(cm::store::readJsonFile(file).str(), R"({"a":[1,2]})");
    writeText(file, "{not json");
    EXPECT_ANY_THROW(cm::store::readJsonFile(file));

    EXPECT_EQ(cm::store::deleteFile(file), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(cm::store::deleteFile(file), std::nullopt) << "absent is no error";

    fs::create_directories(dir.path() / "full" / "x");
    const auto error = cm::store::deleteFile(dir.path() / "full");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("Failed to delete file: ", 0), 0U);
}
} // namespace
