// Tests of the content file writes: parents, modes, staged writes and their flush.
#include <cmstore/fileUtils.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tempDir.hpp"

namespace
{
namespace fs = std::filesystem;

// Starts from a path whose two parent folders are missing, so a single call has to make both
// folders and the file. The same path is then written again, which separates what holds for a new
// file from what holds for a replaced one.
TEST(FileUtilsTest, WriteFileCreatesParentAndSetsModes)
{
    TempDir dir;
    const auto file = dir.path() / "a" / "b" / "cache_ns.json";
    EXPECT_EQ(cm::store::writeFile(file, "[]"), std::nullopt);
    EXPECT_EQ(readText(file), "[]");
    EXPECT_EQ(modeOf(file), 0640U);
    EXPECT_EQ(modeOf(file.parent_path()), 0750U);

    // Replacing keeps no temporary behind, does not append and keeps the
    // mode an operator gave the file.
    fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
    // 0600 differs from the 0640 a new file gets, so a replacement that fell back to the default
    // mode would fail the mode check below.
    EXPECT_EQ(cm::store::writeFile(file, "{\"x\":1}"), std::nullopt);
    EXPECT_EQ(readText(file), "{\"x\":1}");
    EXPECT_EQ(modeOf(file), 0600U);
    // Counts the entries of folder b. A temporary left by either write would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Each setter puts its one mode, whatever the path had; a missing path is an error that
// names the kind.
TEST(FileUtilsTest, PermissionSettersPutTheirModeOrSayWhy)
{
    TempDir dir;
    const auto file = dir.path() / "file.json";
    EXPECT_EQ(cm::store::writeFile(file, "[]"), std::nullopt);
    // One row per setter: the function, a path of its kind, the mode it must leave and the start
    // of its error text. The plain function pointer lets both setters run through the same loop.
    struct Case
    {
        const char* name;
        std::optional<std::string> (*set)(const fs::path&);
        fs::path path;
        unsigned mode;
        const char* failure;
    };
    const Case cases[] = {
        {"file", cm::store::setFilePermissions, file, 0640U, "Failed to set file permissions: "},
        {"directory", cm::store::setDirectoryPermissions, dir.path(), 0750U, "Failed to set directory permissions: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 0777 differs from both expected modes, so a setter that did nothing, or that only added
        // bits, cannot pass.
        fs::permissions(c.path, fs::perms(0777), fs::perm_options::replace);
        EXPECT_EQ(c.set(c.path), std::nullopt);
        EXPECT_EQ(modeOf(c.path), c.mode);
        const auto missing = c.set(dir.path() / "absent");
        ASSERT_TRUE(missing.has_value());
        // rfind with position 0 can match only at the start, so this is a prefix test. The reason
        // after the prefix is left open and printed on a mismatch.
        EXPECT_EQ(missing->rfind(c.failure, 0), 0U) << *missing;
    }
}

TEST(FileUtilsTest, UnflushedWritesAndTheirFlushReportEveryFailure)
{
    TempDir dir;
    std::vector<fs::path> paths;
    // Nothing else makes folder d, so the first round also needs the write to create it. ASSERT
    // ends the test at the first failed write, since the flush below needs all 40 files.
    for (int n = 0; n < 40; ++n)
    {
        paths.push_back(dir.path() / "d" / (std::to_string(n) + ".json"));
        ASSERT_EQ(cm::store::writeFileUnflushed(paths.back(), "{}"), std::nullopt);
    }
    EXPECT_EQ(modeOf(paths.front()), 0640U);
    // The folder goes into the same list as its files, so flushPaths has to take directories too.
    // On POSIX systems a new file's name is sure to survive a crash only once its folder has been
    // synced as well.
    paths.push_back(dir.path() / "d");
    EXPECT_EQ(cm::store::flushPaths(paths), std::nullopt);
    // An empty list is a success, not an error.
    EXPECT_EQ(cm::store::flushPaths({}), std::nullopt);

    // A path that fails among many, whichever thread meets it, is the answer.
    const auto gone = dir.path() / "d" / "gone.json";
    // The list holds 41 paths by now, 40 files and the folder. Index 27 leaves 27 good paths
    // before the missing one and 14 after it, so checking only the first or last path would not
    // find it.
    paths.insert(paths.begin() + 27, gone);
    EXPECT_EQ(cm::store::flushPaths(paths),
              "Failed to open for flushing: " + gone.string() + ": No such file or directory");
}

// A staged import's new file: written in place with the content mode, and
// never over a file that is there.
TEST(FileUtilsTest, CreateFileUnflushedMakesOnlyNewFiles)
{
    TempDir dir;
    const auto file = dir.path() / "decoder_a_0.json";
    EXPECT_EQ(cm::store::createFileUnflushed(file, R"({"id":"a"})"), std::nullopt);
    EXPECT_EQ(readText(file), R"({"id":"a"})");
    EXPECT_EQ(modeOf(file), 0640U);
    // A single entry shows that no temporary stays beside the new file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The second call must fail because the name is taken, and the read after it shows that the
    // first content was not truncated on the way.
    EXPECT_EQ(cm::store::createFileUnflushed(file, "{}"),
              "Failed to open file for writing: " + file.string() + ": File exists");
    EXPECT_EQ(readText(file), R"({"id":"a"})");
}

TEST(FileUtilsTest, WriteFileFailuresAreReturned)
{
    TempDir dir;
    // A regular file stands where the parent folder of f.json would have to be, so the call fails
    // before there is a file to write.
    writeText(dir.path() / "plain", "x");
    // 0600 is not the 0750 given to parent folders, so a write that set the parent's mode in spite
    // of the failure would be noticed below.
    fs::permissions(dir.path() / "plain", fs::perms(0600), fs::perm_options::replace);
    const auto error = cm::store::writeFile(dir.path() / "plain" / "f.json", "[]");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Failed to create parent directories: Not a directory");
    EXPECT_EQ(modeOf(dir.path() / "plain"), 0600U) << "mode of a file parent untouched";

    // Here the parent is fine and the target itself is a directory. The error therefore comes from
    // the write step and names the path, unlike the one about parents above.
    fs::create_directory(dir.path() / "taken");
    const auto onDirectory = cm::store::writeFile(dir.path() / "taken", "[]");
    ASSERT_TRUE(onDirectory.has_value());
    EXPECT_EQ(*onDirectory, "Failed to write content to file: " + (dir.path() / "taken").string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
}

// Names up to the system's limit fit, whatever the temporary name is; a link
// within the folder is written through and one leaving it refused.
TEST(FileUtilsTest, WriteFileLongNamesAndLinks)
{
    TempDir dir;
    // 250 letters and ".json" make 255 bytes, the usual Linux limit for one file name. A temporary
    // named by adding a suffix to the target's name would be too long and the write would fail.
    const auto longName = dir.path() / (std::string(250, 'n') + ".json");
    EXPECT_EQ(cm::store::writeFile(longName, "[1]"), std::nullopt);
    EXPECT_EQ(cm::store::writeFile(longName, "[2]"), std::nullopt);
    EXPECT_EQ(readText(longName), "[2]");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    writeText(dir.path() / "real.json", "[]");
    // The link's target is relative, so it resolves against the link's own folder and stays inside
    // dir.
    fs::create_symlink("real.json", dir.path() / "link.json");
    EXPECT_EQ(cm::store::writeFile(dir.path() / "link.json", "[3]"), std::nullopt);
    // Renaming a new file over link.json would turn the link into a regular file. The link has to
    // survive and real.json has to receive the text.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
    EXPECT_EQ(readText(dir.path() / "real.json"), "[3]");

    TempDir elsewhere;
    writeText(elsewhere.path() / "other.json", "[]");
    // This target is an absolute path into the second temporary directory, so following the link
    // would leave the written file's folder.
    fs::create_symlink(elsewhere.path() / "other.json", dir.path() / "away.json");
    const auto refused = cm::store::writeFile(dir.path() / "away.json", "[4]");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->rfind("Failed to write content to file: " + (dir.path() / "away.json").string() + ": '", 0), 0U)
        << *refused;
    EXPECT_EQ(readText(elsewhere.path() / "other.json"), "[]");
}

TEST(FileUtilsTest, ReadJsonFileAndDeleteFile)
{
    TempDir dir;
    const auto file = dir.path() / "doc.json";
    // The inner catch checks the exact message and rethrows, so that EXPECT_THROW still sees the
    // exception. If nothing were thrown, the catch would be skipped and the outer check would
    // fail.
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

    // A directory with something in it makes the delete fail without relying on permissions, which
    // would not stop a test run as root.
    fs::create_directories(dir.path() / "full" / "x");
    const auto error = cm::store::deleteFile(dir.path() / "full");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("Failed to delete file: ", 0), 0U);
}
} // namespace
