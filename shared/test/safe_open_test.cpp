// The no-follow opens against links, FIFOs, hard links, directories and bad names,
// and the descriptors and streams they give.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/safe_open.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

namespace
{
using SafeOpen = testkit::TempHomeTest;

// Builds real files in the fixture's m_dir with put, tries one of the opens on them and checks the
// result along with errno or the file's content afterwards. Refusals are judged by their reason,
// not just by the failed call. Accepted opens are checked through what the descriptor or stream
// then reads and writes. These flags serve the descriptor tests; O_NONBLOCK lets a read-only open
// of a FIFO that has no writer return at once instead of hanging.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

TEST_F(SafeOpen, OpenAtNoFollowRefusesWhatCouldBeRedirected)
{
    put("real", "data");
    std::filesystem::create_symlink(m_dir / "real", m_dir / "link");
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    put("twice", "x");
    std::filesystem::create_hard_link(m_dir / "twice", m_dir / "twice2");
    std::filesystem::create_directory(m_dir / "sub");
    struct Case
    {
        const char* dir;
        const char* name;
        int error;
    };
    const std::string dir = m_dir.string();
    // ELOOP stands for a link as the last component and EMLINK for a file with a second name.
    // EINVAL covers what is not a regular file, a null argument, and a name that is not one plain
    // component. "sub/real" does not exist, so EINVAL instead of ENOENT shows that the slash
    // itself is refused.
    const Case cases[] = {
        {dir.c_str(), "link", ELOOP},
        {dir.c_str(), "fifo", EINVAL},
        {dir.c_str(), "twice", EMLINK},
        {dir.c_str(), "sub", EINVAL},
        {dir.c_str(), "..", EINVAL},
        {dir.c_str(), ".", EINVAL},
        {dir.c_str(), "", EINVAL},
        {dir.c_str(), "sub/real", EINVAL},
        {dir.c_str(), nullptr, EINVAL},
        {nullptr, "real", EINVAL},
        {dir.c_str(), "missing", ENOENT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Neighbouring rows expect the same EINVAL, so without this reset a value left by the row
        // before could satisfy the check.
        errno = 0;
        EXPECT_EQ(w_open_at_nofollow(c.dir, c.name, kReadFlags, 0), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Opening a FIFO for writing without a reader fails in open itself.
    errno = 0;
    EXPECT_EQ(w_open_at_nofollow(m_dir.c_str(), "fifo", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0), -1);
    // POSIX open reports ENXIO for a FIFO without a reader; the caller is to see EINVAL, as for
    // the read-only open of the FIFO above.
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SafeOpen, OpenAtNoFollowGivesBlockingCloseOnExecDescriptor)
{
    put("real", "data");
    const int fd = w_open_at_nofollow(m_dir.c_str(), "real", kReadFlags, 0);
    ASSERT_GE(fd, 0);
    // kReadFlags asked for O_NONBLOCK, so its absence means it was cleared after the open.
    // Close-on-exec is a descriptor flag, which F_GETFD reads and F_GETFL does not.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
    close(fd);
}

TEST_F(SafeOpen, StreamOpensNeverTouchARefusedFile)
{
    put("target", "keep");
    std::filesystem::create_symlink(m_dir / "target", m_dir / "link");
    put("shared", "keep");
    std::filesystem::create_hard_link(m_dir / "shared", m_dir / "shared2");
    errno = 0;
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "link", "w"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    // errno needs no reset here, since the ELOOP left by the link cannot pass for EMLINK.
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "shared", "w"), nullptr);
    EXPECT_EQ(errno, EMLINK);
    // Mode "w" truncates, so an open that followed the link, or that truncated before it looked at
    // the link count, would leave these files empty.
    EXPECT_EQ(get("target"), "keep");
    EXPECT_EQ(get("shared"), "keep");
    for (const char* name : {"a/b", ".", ".."})
    {
        errno = 0;
        EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), name, "a"), nullptr) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "new", "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SafeOpen, StreamOpensCreateTruncateAndAppend)
{
    // A zero umask lets the mode the call asks for reach the file unchanged; a mask of 077 would
    // turn 0640 into 0600. The mask belongs to the whole process, so it is put back at once.
    const mode_t old = umask(0);
    FILE* created = w_fopen_at_nofollow(m_dir.c_str(), "pid", "a");
    umask(old);
    ASSERT_NE(created, nullptr);
    fputs("1\n", created);
    fclose(created);
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "pid").c_str(), &st), 0);
    // The mask drops the file type bits and keeps setuid, setgid and sticky, so those must be
    // clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    FILE* again = w_fopen_at_nofollow(m_dir.c_str(), "pid", "ab");
    ASSERT_NE(again, nullptr);
    fputs("2\n", again);
    fclose(again);
    EXPECT_EQ(get("pid"), "1\n2\n");
    // The four bytes from the two appends must go, leaving just the new "3".
    FILE* truncated = w_fopen_at_nofollow(m_dir.c_str(), "pid", "w");
    ASSERT_NE(truncated, nullptr);
    fputs("3", truncated);
    fclose(truncated);
    EXPECT_EQ(get("pid"), "3");

    FILE* rw = w_fopen_at_rw_nofollow(m_dir.c_str(), "pid");
    ASSERT_NE(rw, nullptr);
    // Reading '3' back shows that the read-write open keeps the content; unlike the "a" open
    // above, it gives null for an absent file.
    EXPECT_EQ(fgetc(rw), '3');
    fclose(rw);
    EXPECT_EQ(w_fopen_at_rw_nofollow(m_dir.c_str(), "absent"), nullptr);

    // Plain gzopen writes the sample because w_gzopen_at_nofollow refuses mode "w", as the last
    // check shows.
    gzFile out = gzopen((m_dir / "data.gz").c_str(), "wb");
    gzputs(out, "zipped");
    gzclose(out);
    gzFile in = w_gzopen_at_nofollow(m_dir.c_str(), "data.gz", "rb");
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(gzread(in, buffer, sizeof buffer - 1), 6);
    gzclose(in);
    EXPECT_EQ(w_gzopen_at_nofollow(m_dir.c_str(), "data.gz", "w"), nullptr);
}

TEST_F(SafeOpen, RegularOpenAndDescriptorIdentity)
{
    put("file", "x");
    std::filesystem::create_symlink(m_dir / "file", m_dir / "link");
    FILE* stream = w_fopen_regular_nofollow((m_dir / "file").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(w_fd_matches_path((m_dir / "file").c_str(), fileno(stream)), 1);
    // The link leads to the very file that is open, yet it does not match: the path must name the
    // file itself.
    EXPECT_EQ(w_fd_matches_path((m_dir / "link").c_str(), fileno(stream)), 0);
    // The stream stays on the renamed file. That file still exists, so the new one at the old path
    // cannot have its inode number, and the comparison must fail.
    std::filesystem::rename(m_dir / "file", m_dir / "moved");
    put("file", "y");
    EXPECT_EQ(w_fd_matches_path((m_dir / "file").c_str(), fileno(stream)), 0);
    fclose(stream);
    EXPECT_EQ(w_fopen_regular_nofollow((m_dir / "link").c_str(), "r"), nullptr);
    EXPECT_EQ(w_fopen_regular_nofollow(m_dir.c_str(), "r"), nullptr);
}

// The path form splits at the last "/" and refuses a link at the end as the directory form does.
TEST_F(SafeOpen, PathOpenNoFollowSplitsAtTheLastSlash)
{
    put("file", "x");
    std::filesystem::create_symlink(m_dir / "file", m_dir / "link");
    const int fd = w_open_path_nofollow((m_dir / "file").c_str(), kReadFlags, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(w_fd_matches_path((m_dir / "file").c_str(), fd), 1);
    close(fd);
    errno = 0;
    EXPECT_EQ(w_open_path_nofollow((m_dir / "link").c_str(), kReadFlags, 0), -1);
    EXPECT_NE(errno, 0);
}
} // namespace
