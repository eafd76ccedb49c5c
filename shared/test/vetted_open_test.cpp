// The vetted open against links another user could have planted, link chains,
// file types and paths that end early.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <shared/vetted_open.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

namespace
{
// Runs the descriptor and stream forms of the vetted open on a real directory tree and compares
// the errno of the refusals. The first test needs root, because it gives links and files to a
// second uid and lets ownership decide the outcome; the second walks a table of paths. Both go
// through openVetted, which turns an open into one number, 0 or the error, so that expectations
// are plain values.
constexpr uid_t kOther = 65534;

class VettedOpenTest : public testkit::TempHomeTest
{
protected:
    int openVetted(const std::filesystem::path& path, bool follow = true)
    {
        // Cleared so that an error left by an earlier call is not taken for this one's.
        errno = 0;
        const int fd = w_open_vetted(path.c_str(), follow ? 1 : 0);
        // Saved before close, which may set errno itself.
        const int error = errno;
        if (fd >= 0)
        {
            close(fd);
            return 0;
        }
        return error;
    }
};

TEST_F(VettedOpenTest, LinksAreCheckedBeforeTheyAreFollowed)
{
    if (getuid() != 0)
    {
        GTEST_SKIP() << "needs root to hand files to another user";
    }
    put("root-file", "r");
    std::filesystem::create_symlink(m_dir / "root-file", m_dir / "root-link");
    EXPECT_EQ(openVetted(m_dir / "root-link"), 0);

    // A link that another user could have planted must lead to that user's own file.
    const auto open = m_dir / "open";
    std::filesystem::create_directory(open);
    // chmod is not subject to the umask, so the directory really becomes sticky and writable by
    // everyone, a place where another user can plant entries.
    chmod(open.c_str(), 01777);
    put("theirs", "t");
    ASSERT_EQ(chown((m_dir / "theirs").c_str(), kOther, kOther), 0);
    std::filesystem::create_symlink(m_dir / "root-file", open / "to-root");
    std::filesystem::create_symlink(m_dir / "theirs", open / "to-theirs");
    // lchown changes the owner of the link itself; chown would follow it and give root-file away.
    ASSERT_EQ(lchown((open / "to-root").c_str(), kOther, kOther), 0);
    ASSERT_EQ(lchown((open / "to-theirs").c_str(), kOther, kOther), 0);
    // Both links have the same owner and directory; only the target's owner differs, and that
    // alone turns EPERM into success.
    EXPECT_EQ(openVetted(open / "to-root"), EPERM);
    EXPECT_EQ(openVetted(open / "to-theirs"), 0);

    // Hard links count only where nobody else could have made them.
    put("linked", "l");
    std::filesystem::create_hard_link(m_dir / "linked", m_dir / "linked2");
    EXPECT_EQ(openVetted(m_dir / "linked"), 0);
    // The same inode that was just accepted under two names: now the directory it is reached
    // through makes the difference, not the link count alone.
    std::filesystem::create_hard_link(m_dir / "linked", open / "linked3");
    EXPECT_EQ(openVetted(open / "linked3"), EPERM);

    // A FIFO as such may be opened, as the next test shows for one in m_dir; this one belongs to
    // another user in a directory open to everyone.
    ASSERT_EQ(mkfifo((open / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(chown((open / "fifo").c_str(), kOther, kOther), 0);
    EXPECT_EQ(openVetted(open / "fifo"), EPERM);
}

TEST_F(VettedOpenTest, FileTypesLinkChainsAndFollowing)
{
    put("file", "f");
    std::filesystem::create_directory(m_dir / "dir");
    put("dir/inner", "i");
    std::filesystem::create_directory_symlink(m_dir / "dir", m_dir / "dir-link");
    std::filesystem::create_symlink(m_dir / "file", m_dir / "final-link");
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);

    // chain1 points to the file and each later link to the one before it, so opening chain40
    // follows 40 links, the most that pass, and chain41 needs one more and gives ELOOP.
    std::filesystem::path previous = m_dir / "file";
    for (int i = 1; i <= 41; ++i)
    {
        const auto link = m_dir / ("chain" + std::to_string(i));
        std::filesystem::create_symlink(previous, link);
        previous = link;
    }
    struct Case
    {
        std::string path;
        bool follow;
        int error;
    };
    const std::string base = m_dir.string();
    // With follow false only a link in the last place is refused: final-link gives ELOOP, while
    // dir-link/inner still opens through a linked directory. The name of 5000 letters is longer
    // than Linux's PATH_MAX of 4096.
    const Case cases[] = {
        {base + "/file", true, 0},
        {base + "/./dir/../file", true, 0},
        {base + "/chain40", true, 0},
        {base + "/chain41", true, ELOOP},
        {base + "/dir", true, EINVAL},
        {base + "/dir/", true, EINVAL},
        {base + "/dir/.", true, EINVAL},
        {base + "/fifo", true, 0},
        {base + "/final-link", false, ELOOP},
        {base + "/dir-link/inner", false, 0},
        {base + "/file/x", true, ENOTDIR},
        // A path ending in "/" after a file ends the path: EINVAL, as for "dir/".
        {base + "/file/", true, EINVAL},
        {base + "/file//./", true, EINVAL},
        {base + "/final-link/", true, EINVAL},
        {base + "/file/./x", true, ENOTDIR},
        {base + "/missing", true, ENOENT},
        {"", true, EINVAL},
        {"/proc/self/status", true, 0},
        {std::string(5000, 'a'), true, ENAMETOOLONG},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(openVetted(c.path, c.follow), c.error) << c.path.substr(0, 80);
    }
    // Even root may be denied mknod, for example in a container, so the check runs only when the
    // node was made.
    if (getuid() == 0 && mknod((m_dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
    {
        EXPECT_EQ(openVetted(m_dir / "block"), EINVAL);
    }
}

TEST_F(VettedOpenTest, StreamFormReadsAndChecksMode)
{
    put("file", "content");
    FILE* stream = w_fopen_vetted_follow((m_dir / "file").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char buffer[16] = {};
    // The buffer has room for 16 bytes, so a count of 7 shows that the stream ended right after
    // "content".
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, stream), 7u);
    fclose(stream);
    errno = 0;
    EXPECT_EQ(w_fopen_vetted_follow((m_dir / "file").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(w_fopen_vetted_follow((m_dir / "missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
} // namespace
