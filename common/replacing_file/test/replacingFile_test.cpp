// Tests of ReplacingFile: commit or nothing, the new file's mode under any umask, and
// the temporaries' names.
#include <replacing_file/replacingFile.hpp>

#include <fstream>
#include <iterator>
#include <variant>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <testkit/temporaryDirectory.hpp>

namespace
{
namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned modeOf(const fs::path& path)
{
    // Zeroed, so a failed stat yields mode 0, which fails the comparison, instead of garbage.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

size_t entryCount(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Streamed writes: nothing changes until commit, and an abandoned replacement
// leaves no file behind.
TEST(ReplacingFile, CommitOrNothing)
{
    testkit::TemporaryDirectory dir {"replacing"};
    const auto target = dir.path() / "data";
    std::ofstream(target) << "old";
    {
        // std::get throws if open gave back a failure, which ends the test. The inner scope
        // matters: file is destroyed at its end without a commit, and that must remove the
        // temporary.
        auto opened = base::ReplacingFile::open(target);
        auto& file = std::get<base::ReplacingFile>(opened);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        EXPECT_EQ(readText(target), "old");
        EXPECT_TRUE(base::isOwnReplacingTemporary(file.temporary().filename().string()));
    }
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(entryCount(dir.path()), 1u);

    auto opened = base::ReplacingFile::open(target);
    auto& file = std::get<base::ReplacingFile>(opened);
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_EQ(file.commit(), std::nullopt);
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(ReplacingFile, NewFileModeIsExactWhateverTheUmask)
{
    testkit::TemporaryDirectory dir {"replacing"};
    base::ReplaceOptions options;
    options.newFileMode = 0644;
    // Under umask 077 a mode merely passed at creation would come out as 0600 instead of 0644. The
    // umask belongs to the whole process, so it is put back before the checks.
    const auto old = ::umask(077);
    const auto failure = base::replaceFile(dir.path() / "new", "x", options);
    ::umask(old);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(modeOf(dir.path() / "new"), 0644u);
}

TEST(ReplacingFile, TemporaryNames)
{
    EXPECT_TRUE(base::isReplacingTemporary(".tmp.1.0123abcd.7"));
    // A well-formed name is not enough to count as own; the file opened in CommitOrNothing is the
    // case that passes.
    EXPECT_FALSE(base::isOwnReplacingTemporary(".tmp.1.0123abcd.7"));
    // Near misses: no last part, upper-case ABCD, or three digits (abc) where the accepted name
    // has eight.
    for (const char* name : {".tmp.", ".tmp.x", ".tmp.1.0123abcd.", ".tmp.1.0123ABCD.7", ".tmp.1.abc.7", "data"})
    {
        EXPECT_FALSE(base::isReplacingTemporary(name)) << name;
    }
}
} // namespace
