// The gzip and bzip2 (de)compressors on real files in a temporary home: round trips,
// refused sources, truncated input and failed writes that keep the old file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/bzip2_op.h>
#include <shared/compress_op.h>

#include "file_content.h"
#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;

namespace
{
// Gives the same text at each call, so a restored file can be compared with a fresh sample. The
// numbers repeat every 1000 lines, which leaves plenty to compress.
std::string sample()
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
    {
        text += "line " + std::to_string(i * 7919 % 1000) + " of the backup\n";
    }
    return text;
}

// The (de)compressors leave the process mask at 027; the other tests expect theirs back.
class CompressTest : public testkit::TempHomeTest
{
protected:
    mode_t m_mask = 0;
    void SetUp() override
    {
        // The mask can be read only by setting it, so a temporary value is set and the old one put
        // back at once.
        m_mask = umask(022);
        umask(m_mask);
        testkit::TempHomeTest::SetUp();
    }
    void TearDown() override
    {
        // Restores the mask whichever test ran, since it belongs to the process and outlives the
        // fixture.
        umask(m_mask);
        testkit::TempHomeTest::TearDown();
    }
};
} // namespace

TEST_F(CompressTest, GzipRoundTripPassesGzipCheck)
{
    put("plain.txt", sample());
    ASSERT_EQ(w_compress_gzfile("plain.txt", "plain.txt.gz"), 0);
    EXPECT_TRUE(is_gz_file("plain.txt.gz"));
    EXPECT_FALSE(is_bz2_file("plain.txt.gz"));
    EXPECT_EQ(system("gzip -t plain.txt.gz"), 0);
    EXPECT_TRUE(fs::exists("plain.txt"));
    // Mode 0640 is what a mask of 027 leaves of 0666.
    EXPECT_EQ(fs::status("plain.txt.gz").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(w_uncompress_gzfile("plain.txt.gz", "restored.txt"), 0);
    EXPECT_EQ(get("restored.txt"), sample());
    // Only the two results and the source: no temporary left.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
}

TEST_F(CompressTest, SkippedAndMissingSources)
{
    put("file.txt", "x");
    fs::create_symlink("file.txt", "link.txt");
    fs::create_directory("dir");
    // A second name in a directory others may write to could be anyone's.
    fs::create_directory("shared");
    // Group write permission is what makes the second name suspect here; the file itself is an
    // ordinary one.
    fs::permissions("shared", fs::perms::owner_all | fs::perms::group_all);
    fs::create_hard_link("file.txt", "shared/hard.txt");
    testing::internal::CaptureStderr();
    // -2 means the source was skipped on purpose, which must not be logged as an error. -1 means a
    // failure, and that one names the function and the file.
    EXPECT_EQ(w_compress_gzfile("link.txt", "out.gz"), -2);
    EXPECT_EQ(w_compress_gzfile("dir", "out.gz"), -2);
    EXPECT_EQ(w_compress_gzfile("shared/hard.txt", "out.gz"), -2);
    const std::string skipped = testing::internal::GetCapturedStderr();
    EXPECT_EQ(skipped.find("ERROR"), std::string::npos) << skipped;
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_compress_gzfile("missing.txt", "out.gz"), -1);
    const std::string missing = testing::internal::GetCapturedStderr();
    EXPECT_NE(missing.find("in w_compress_gzfile(): cannot open missing.txt"), std::string::npos) << missing;
    // Neither a skipped nor a missing source may leave an output file behind.
    EXPECT_FALSE(fs::exists("out.gz"));
    EXPECT_EQ(w_uncompress_gzfile("missing.gz", "out.txt"), -1);
}

TEST_F(CompressTest, TruncatedInputKeepsTheOldFile)
{
    put("plain.txt", sample());
    ASSERT_EQ(w_compress_gzfile("plain.txt", "full.gz"), 0);
    const std::string bytes = get("full.gz");
    // Half of the stream still decompresses for a while, so the failure appears after output has
    // been produced; the old target has to survive that.
    put("cut.gz", bytes.substr(0, bytes.size() / 2));
    put("restored.txt", "previous backup\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_uncompress_gzfile("cut.gz", "restored.txt"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get("restored.txt"), "previous backup\n");
    // Cut inside the trailer only: the data is there but the check is missing.
    put("trailer.gz", bytes.substr(0, bytes.size() - 3));
    testing::internal::CaptureStderr();
    // The gzip trailer is eight bytes, a checksum and then the length. Without the last three the
    // length is incomplete, so the result can't be accepted.
    EXPECT_EQ(w_uncompress_gzfile("trailer.gz", "restored.txt"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get("restored.txt"), "previous backup\n");
}

TEST_F(CompressTest, FailedWritesGiveMinusOneAndKeepTheOldFile)
{
    put("plain.txt", sample());
    ASSERT_EQ(w_compress_gzfile("plain.txt", "full.gz"), 0);
    put("old.gz", "old");
    put("old.txt", "old");
    // The file size limit holds for the whole process and its hard part can't normally be raised
    // again, so it is set in a child.
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The signal would kill the child at the first write over the limit; ignored, the write
        // fails with an error that the functions can report.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int gz = w_compress_gzfile("plain.txt", "old.gz");
        const int gunzip = w_uncompress_gzfile("full.gz", "old.txt");
        // The child reports through its exit code, because a failed expectation in it would not
        // reach the parent. _exit skips the test program's own cleanup.
        _exit(gz == -1 && gunzip == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get("old.gz"), "old");
    EXPECT_EQ(get("old.txt"), "old");
    // The four are plain.txt, full.gz, old.gz and old.txt; a fifth would be a temporary left by a
    // failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4);
}

TEST_F(CompressTest, EitherFormatByItsMagicBytes)
{
    put("plain.txt", sample());
    ASSERT_EQ(w_compress_gzfile("plain.txt", "a.gz"), 0);
    ASSERT_EQ(bzip2_compress("plain.txt", "a.bz2"), 0);
    // The format is told from the content: a gzip and a bzip2 file go through the same call.
    EXPECT_EQ(w_uncompress_bz2_gz_file("a.gz", "from_gz.txt"), 0);
    EXPECT_EQ(w_uncompress_bz2_gz_file("a.bz2", "from_bz2.txt"), 0);
    EXPECT_EQ(get("from_gz.txt"), sample());
    EXPECT_EQ(get("from_bz2.txt"), sample());
    // 1 says that the file is in neither format, apart from -1 for a failure, and no target is
    // created.
    EXPECT_EQ(w_uncompress_bz2_gz_file("plain.txt", "nothing.txt"), 1);
    EXPECT_FALSE(fs::exists("nothing.txt"));
}

TEST_F(CompressTest, MagicBytes)
{
    put("bz", "BZh91AY");
    // The two magic bytes are enough; the rest of the stream is not checked.
    put("gz", "\x1f\x8b");
    put("short", "B");
    EXPECT_TRUE(is_bz2_file("bz"));
    EXPECT_FALSE(is_gz_file("bz"));
    EXPECT_TRUE(is_gz_file("gz"));
    // A file shorter than the magic is simply not of that format, and so is a missing one.
    EXPECT_FALSE(is_bz2_file("short"));
    EXPECT_FALSE(is_gz_file("absent"));
}
