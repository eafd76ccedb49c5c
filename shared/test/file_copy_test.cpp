// Copies, moves and temporary files in a temporary home, across file systems where
// /dev/shm is one, and FIFOs at either end refused without blocking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/file_copy.h>
#include <shared/file_info.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

namespace
{
using FileCopy = testkit::TempHomeTest;

TEST_F(FileCopy, MoveAcrossFileSystemsKeepsModeAndRefusesLinks)
{
    const std::filesystem::path shm = "/dev/shm";
    struct stat here {};
    struct stat there {};
    // Differing device numbers prove that the two directories are on separate file systems, where
    // a plain rename cannot work and the move has to copy. Without that the test would not reach
    // the copying path, so it is skipped.
    if (stat(m_dir.c_str(), &here) != 0 || stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    {
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    }
    // The process id keeps parallel runs apart. This file lies outside the temporary home, so the
    // test has to remove it itself.
    const auto source = shm / ("file_copy_test_move_" + std::to_string(getpid()));
    std::ofstream(source) << "payload";
    // 0604 is a mode that file creation under a usual umask would not give, so finding it on the
    // destination shows that it was carried over.
    chmod(source.c_str(), 0604);
    ASSERT_EQ(w_move_file_nofollow(source.c_str(), (m_dir / "dest").c_str()), 0);
    EXPECT_EQ(get("dest"), "payload");
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "dest").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(source));

    std::ofstream(source) << "second";
    put("elsewhere", "untouched");
    std::filesystem::create_symlink(m_dir / "elsewhere", m_dir / "trap");
    // The destination is a link to a real file. The move must fail without writing through it, and
    // the source must survive because no copy was made.
    EXPECT_EQ(w_move_file_nofollow(source.c_str(), (m_dir / "trap").c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(get("elsewhere"), "untouched");
    std::filesystem::remove(source);
}

// A FIFO where a file is expected is refused at once, as an unreadable file is; nothing blocks.
TEST_F(FileCopy, FifoAtAReadersPathIsRefusedAtOnce)
{
    // Opening a FIFO normally waits for the other end, so a wrong open would hang. The calls
    // therefore run in a child process with a five-second alarm, whose signal would end it without
    // the expected exit code 0.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    put("src", "body");
    struct stat here {};
    struct stat there {};
    const bool otherFileSystem =
        stat(".", &here) == 0 && stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev;
    const std::string shmFifo = "/dev/shm/file_copy_fifo_" + std::to_string(getpid());
    const std::string shmFile = "/dev/shm/file_copy_file_" + std::to_string(getpid());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            std::string failed;
            const auto check = [&](bool ok, const char* what)
            {
                // Failures are gathered by name so that the remaining checks still run; the child
                // prints them and reports them through its exit code. TempFile is expected to
                // succeed even with a FIFO as its source, with the new stream still at position 0.
                if (!ok)
                {
                    failed += std::string(what) + "; ";
                }
            };
            errno = 0;
            check(w_get_file_pointer("fifo") == nullptr && errno == EINVAL, "file pointer");
            check(w_get_file_content("fifo", 100) == nullptr, "file content");
            check(w_copy_file("fifo", "dst", 'w', nullptr, 1) == -1, "copy from");
            check(w_copy_file("src", "fifo", 'w', nullptr, 1) == -1 && errno == EINVAL, "copy to");
            check(w_copy_file("src", "fifo", 'a', nullptr, 1) == -1, "append to");
            temp_file_t temp {};
            check(TempFile(&temp, "fifo", 1) == 0 && temp.fp != nullptr && ftell(temp.fp) == 0, "temp copy");
            if (otherFileSystem)
            {
                // Across file systems the move copies: a FIFO at either end is refused.
                check(mkfifo(shmFifo.c_str(), 0600) == 0 && TV_MoveFile(shmFifo.c_str(), "moved") == -1, "move from");
                // The content is checked again after the refused move, since deleting the source
                // then would lose the data.
                put(shmFile, "only copy");
                check(TV_MoveFile(shmFile.c_str(), "fifo") == -1 && get(shmFile) == "only copy", "move to");
                // Both names are outside the temporary home and need removing by hand.
                unlink(shmFifo.c_str());
                unlink(shmFile.c_str());
            }
            std::fputs(failed.c_str(), stderr);
            testkit::endChild(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "");
    EXPECT_EQ(get("src"), "body");
}

TEST_F(FileCopy, TempFileCopiesContentAndMode)
{
    put("keys", "secret");
    chmod("keys", 0604);
    temp_file_t temp {};
    ASSERT_EQ(TempFile(&temp, "keys", 1), 0);
    EXPECT_THAT(temp.name, ::testing::StartsWith("keys."));
    // The stream is left open just after the copied content, so this text lands behind "secret".
    // Closing it flushes the text before the file is read back.
    fputs("+more", temp.fp);
    fclose(temp.fp);
    EXPECT_EQ(get(temp.name), "secret+more");
    struct stat st {};
    ASSERT_EQ(stat(temp.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // The name is allocated for the caller, who frees it separately from closing the stream.
    free(temp.name);

    // A missing source is not an error: the result is an empty file, and with no mode to copy it
    // is private to its owner.
    ASSERT_EQ(TempFile(&temp, "absent", 1), 0);
    fclose(temp.fp);
    ASSERT_EQ(stat(temp.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    free(temp.name);
}

TEST_F(FileCopy, MoveCopiesAcrossFileSystemsAndKeepsSourceOnFailure)
{
    struct stat here {};
    struct stat there {};
    if (stat(".", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    {
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    }
    const std::string source = "/dev/shm/file_copy_test_" + std::to_string(getpid());
    put(source, "data");
    ASSERT_EQ(TV_MoveFile(source.c_str(), "moved"), 0);
    EXPECT_EQ(get("moved"), "data");
    EXPECT_FALSE(std::filesystem::exists(source));

    put(source, "only copy");
    // The destination cannot be created because its directory is missing, so the source has to
    // stay.
    EXPECT_EQ(TV_MoveFile(source.c_str(), "no-such-dir/moved"), -1);
    EXPECT_EQ(get(source), "only copy");
    std::filesystem::remove(source);

    EXPECT_EQ(rename_ex("absent", "other"), -1);
    // The cause must still be in errno when rename_ex returns.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileCopy, TemporaryNamesAndCopies)
{
    // The template is a writable array because the X characters are replaced in place; the call
    // returns a status, and the array then holds the real name.
    char name[] = "tmp.XXXXXX";
    ASSERT_EQ(mkstemp_ex(name), 0);
    struct stat st {};
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char bad[] = "no-such-dir/tmp.XXXXXX";
    EXPECT_EQ(mkstemp_ex(bad), -1);

    put("src", "body");
    EXPECT_EQ(w_copy_file("src", "dst", 'w', "head:", 1), 0);
    // Mode w replaced the file with "head:" and then "body"; mode a adds a second "body" behind
    // them without a heading.
    EXPECT_EQ(w_copy_file("src", "dst", 'a', nullptr, 1), 0);
    EXPECT_EQ(get("dst"), "head:bodybody");
    EXPECT_EQ(w_copy_file("src", "bin", 'b', nullptr, 1), 0);
    EXPECT_EQ(get("bin"), "body");
    EXPECT_EQ(w_copy_file("absent", "dst", 'w', nullptr, 1), -1);

    // A descriptor copy replaces what the destination held, in blocks.
    put("long", std::string(70000, 'x') + "end");
    // The old content is longer than the new: 80000 bytes against 70003. The descriptor is opened
    // without truncation, so w_copy_fd must cut the file itself, or 9997 old bytes would remain.
    // The "end" marker shows that the tail of the source arrives too.
    put("copy", std::string(80000, 'y'));
    const int src = open("long", O_RDONLY | O_CLOEXEC);
    const int dst = open("copy", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    EXPECT_EQ(w_copy_fd(src, dst), 0);
    close(src);
    close(dst);
    EXPECT_EQ(get("copy"), std::string(70000, 'x') + "end");
    // Invalid descriptors are reported as a failure.
    EXPECT_EQ(w_copy_fd(-1, -1), -1);
}
} // namespace
