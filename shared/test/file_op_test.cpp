/*
 * Checks the openers that guard against links, special files and names leading elsewhere, mostly
 * by the exact errno of each refusal. FileOpTest gives every test a private directory under /tmp,
 * which is removed afterwards, and VettedOpenTest adds a helper that turns an open into a single
 * error number. The plain no-follow openers refuse links outright, while the vetted ones may
 * follow them and judge who owns the link and its target. Some checks need root or a second file
 * system and are skipped without it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>
#include <zlib.h>

#include <shared/file_op.h>

namespace
{
// Owns one fresh directory for each test. mkdtemp creates it with mode 0700, so other ordinary
// users cannot place entries in it; the link tests further down build on that.
class FileOpTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;

    void SetUp() override
    {
        // mkdtemp writes the chosen name into the array, so a string literal would not do.
        char templ[] = "/tmp/file_op_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The stream closes at the end of the statement, so the content is in place when the helper
    // under test opens the file.
    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }
    // Inside the fixture this name hides the system call, which is why a test has to write ::read
    // for it. A file that cannot be opened gives an empty string.
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// O_NONBLOCK lets the open of a FIFO without a writer return at once, so its type can be examined
// instead of the test hanging.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The name has to be a single component of the given directory: "sub/real", "." and ".." fail with
// EINVAL before the question of what they lead to matters. A file with a second hard link gives
// EMLINK, a symbolic link ELOOP.
TEST_F(FileOpTest, OpenAtNoFollowRefusesWhatCouldBeRedirected)
{
    write("real", "data");
    std::filesystem::create_symlink(m_dir / "real", m_dir / "link");
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    write("twice", "x");
    std::filesystem::create_hard_link(m_dir / "twice", m_dir / "twice2");
    std::filesystem::create_directory(m_dir / "sub");
    struct Case
    {
        const char* dir;
        const char* name;
        int error;
    };
    // The cases hold raw pointers into this string, so it has to live as long as the table.
    const std::string dir = m_dir.string();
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
        // Clearing errno keeps the value of an earlier case from satisfying this one.
        errno = 0;
        EXPECT_EQ(w_open_at_nofollow(c.dir, c.name, kReadFlags, 0), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Opening a FIFO for writing without a reader fails in open itself.
    errno = 0;
    EXPECT_EQ(w_open_at_nofollow(m_dir.c_str(), "fifo", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0), -1);
    // open itself reports ENXIO here; the helper turns it into EINVAL, so callers see one error
    // for a FIFO in either direction.
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileOpTest, OpenAtNoFollowGivesBlockingCloseOnExecDescriptor)
{
    write("real", "data");
    const int fd = w_open_at_nofollow(m_dir.c_str(), "real", kReadFlags, 0);
    ASSERT_GE(fd, 0);
    // The flag was passed in for the open alone. It must be gone from the result, or later reads
    // could fail with EAGAIN, while close-on-exec has to stay.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
    close(fd);
}
// Only a whole component equal to ".." counts, so "x/..y" and "..x/y" pass although they contain
// two dots.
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

// Mode "w" normally truncates during the open, which would empty a hard-linked file before its
// link count could be examined. The contents are therefore compared as well as the errors:
// truncation has to wait until the file is accepted.
TEST_F(FileOpTest, StreamOpensNeverTouchARefusedFile)
{
    write("target", "keep");
    std::filesystem::create_symlink(m_dir / "target", m_dir / "link");
    write("shared", "keep");
    std::filesystem::create_hard_link(m_dir / "shared", m_dir / "shared2");
    errno = 0;
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "link", "w"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "shared", "w"), nullptr);
    EXPECT_EQ(errno, EMLINK);
    EXPECT_EQ(read("target"), "keep");
    EXPECT_EQ(read("shared"), "keep");
    for (const char* name : {"a/b", ".", ".."})
    {
        errno = 0;
        EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), name, "a"), nullptr) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    // Mode "r" is rejected as such: the error is EINVAL, not the ENOENT that an attempt to open
    // the missing name would give.
    EXPECT_EQ(w_fopen_at_nofollow(m_dir.c_str(), "new", "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileOpTest, StreamOpensCreateTruncateAndAppend)
{
    // With the mask at 0 the mode 0640 found below comes from the opener alone. The mask belongs
    // to the whole process, so it is restored before the first assertion can leave the test.
    const mode_t old = umask(0);
    FILE* created = w_fopen_at_nofollow(m_dir.c_str(), "pid", "a");
    umask(old);
    ASSERT_NE(created, nullptr);
    fputs("1\n", created);
    fclose(created);
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // "ab" is accepted like "a" and adds to the existing file, whereas "w" further down starts it
    // over, leaving just "3".
    FILE* again = w_fopen_at_nofollow(m_dir.c_str(), "pid", "ab");
    ASSERT_NE(again, nullptr);
    fputs("2\n", again);
    fclose(again);
    EXPECT_EQ(read("pid"), "1\n2\n");
    FILE* truncated = w_fopen_at_nofollow(m_dir.c_str(), "pid", "w");
    ASSERT_NE(truncated, nullptr);
    fputs("3", truncated);
    fclose(truncated);
    EXPECT_EQ(read("pid"), "3");

    FILE* rw = w_fopen_at_rw_nofollow(m_dir.c_str(), "pid");
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(fgetc(rw), '3');
    fclose(rw);
    // The read-write opener does not create files: a missing name gives null.
    EXPECT_EQ(w_fopen_at_rw_nofollow(m_dir.c_str(), "absent"), nullptr);

    // The archive is written with plain zlib, so the read tests the opener and not a matching
    // writer. "zipped" unpacks to 6 bytes.
    gzFile out = gzopen((m_dir / "data.gz").c_str(), "wb");
    gzputs(out, "zipped");
    gzclose(out);
    gzFile in = w_gzopen_at_nofollow(m_dir.c_str(), "data.gz", "rb");
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(gzread(in, buffer, sizeof buffer - 1), 6);
    gzclose(in);
    // The compressed opener takes no write mode.
    EXPECT_EQ(w_gzopen_at_nofollow(m_dir.c_str(), "data.gz", "w"), nullptr);
}

// Compares an open descriptor with what a path names now, which is how a caller can notice that a
// file was replaced after it was opened.
TEST_F(FileOpTest, RegularOpenAndDescriptorIdentity)
{
    write("file", "x");
    std::filesystem::create_symlink(m_dir / "file", m_dir / "link");
    FILE* stream = w_fopen_regular_nofollow((m_dir / "file").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(w_fd_matches_path((m_dir / "file").c_str(), fileno(stream)), 1);
    // The link leads to the very same file, yet the answer is 0, because the link itself is
    // compared and not its target.
    EXPECT_EQ(w_fd_matches_path((m_dir / "link").c_str(), fileno(stream)), 0);
    std::filesystem::rename(m_dir / "file", m_dir / "moved");
    write("file", "y");
    // The path is the same but now names a new file, while the stream still refers to the one
    // renamed to "moved".
    EXPECT_EQ(w_fd_matches_path((m_dir / "file").c_str(), fileno(stream)), 0);
    fclose(stream);
    EXPECT_EQ(w_fopen_regular_nofollow((m_dir / "link").c_str(), "r"), nullptr);
    // A directory is refused even though fopen on Linux would open one for reading.
    EXPECT_EQ(w_fopen_regular_nofollow(m_dir.c_str(), "r"), nullptr);
}

// When source and target are on different devices, a rename is impossible and the helper has to
// copy, so it must carry the mode over itself. On a single device the test would not reach that
// path.
TEST_F(FileOpTest, MoveAcrossFileSystemsKeepsModeAndRefusesLinks)
{
    const std::filesystem::path shm = "/dev/shm";
    struct stat here {};
    struct stat there {};
    if (stat(m_dir.c_str(), &here) != 0 || stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    {
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    }
    const auto source = shm / ("file_op_test_move_" + std::to_string(getpid()));
    std::ofstream(source) << "payload";
    // 0604 is set explicitly because the default mode of a new file would hardly have these bits,
    // so a copy that ignored the mode would show.
    chmod(source.c_str(), 0604);
    ASSERT_EQ(w_move_file_nofollow(source.c_str(), (m_dir / "dest").c_str()), 0);
    EXPECT_EQ(read("dest"), "payload");
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "dest").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(source));

    std::ofstream(source) << "second";
    write("elsewhere", "untouched");
    std::filesystem::create_symlink(m_dir / "elsewhere", m_dir / "trap");
    // The existing link at the target must not be written through. The refusal also has to come
    // before the source is deleted, since that is the only copy.
    EXPECT_EQ(w_move_file_nofollow(source.c_str(), (m_dir / "trap").c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(read("elsewhere"), "untouched");
    std::filesystem::remove(source);
}

// A uid other than root's; files and links handed over to it play the part of another user's.
constexpr uid_t kOther = 65534;

class VettedOpenTest : public FileOpTest
{
protected:
    // Folds the outcome into one number so that tables can compare it: 0 for a successful open,
    // whose descriptor is closed right away, otherwise the errno. errno is saved directly after
    // the call, before anything else can change it.
    int openVetted(const std::filesystem::path& path, bool follow = true)
    {
        errno = 0;
        const int fd = w_open_vetted(path.c_str(), follow ? 1 : 0);
        const int error = errno;
        if (fd >= 0)
        {
            close(fd);
            return 0;
        }
        return error;
    }
};

// Links pass or fail by who could have made them. Only root can give files away with chown, so
// other users skip the test.
TEST_F(VettedOpenTest, LinksAreCheckedBeforeTheyAreFollowed)
{
    if (getuid() != 0)
    {
        GTEST_SKIP() << "needs root to hand files to another user";
    }
    write("root-file", "r");
    std::filesystem::create_symlink(m_dir / "root-file", m_dir / "root-link");
    EXPECT_EQ(openVetted(m_dir / "root-link"), 0);

    // A link that another user could have planted must lead to that user's own file.
    const auto open = m_dir / "open";
    std::filesystem::create_directory(open);
    // World-writable with the sticky bit, like /tmp: any user can add entries here, in contrast to
    // m_dir.
    chmod(open.c_str(), 01777);
    write("theirs", "t");
    ASSERT_EQ(chown((m_dir / "theirs").c_str(), kOther, kOther), 0);
    std::filesystem::create_symlink(m_dir / "root-file", open / "to-root");
    std::filesystem::create_symlink(m_dir / "theirs", open / "to-theirs");
    // lchown changes the link itself; chown would follow it and hand over root's file instead.
    ASSERT_EQ(lchown((open / "to-root").c_str(), kOther, kOther), 0);
    ASSERT_EQ(lchown((open / "to-theirs").c_str(), kOther, kOther), 0);
    // The other user's link points at root's file and is refused, while the same user's link to a
    // file of their own opens.
    EXPECT_EQ(openVetted(open / "to-root"), EPERM);
    EXPECT_EQ(openVetted(open / "to-theirs"), 0);

    // Hard links count only where nobody else could have made them.
    write("linked", "l");
    std::filesystem::create_hard_link(m_dir / "linked", m_dir / "linked2");
    // Two names for one file are accepted here, as only the owner can write to m_dir. The same
    // file reached through the open directory below is refused.
    EXPECT_EQ(openVetted(m_dir / "linked"), 0);
    std::filesystem::create_hard_link(m_dir / "linked", open / "linked3");
    EXPECT_EQ(openVetted(open / "linked3"), EPERM);

    ASSERT_EQ(mkfifo((open / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(chown((open / "fifo").c_str(), kOther, kOther), 0);
    // A FIFO is not barred by its type, as the next test shows; what counts here is that another
    // user owns it in a directory open to all.
    EXPECT_EQ(openVetted(open / "fifo"), EPERM);
}

// The follow flag concerns the last component only: "final-link" without it gives ELOOP, while
// "dir-link/inner" still passes through a linked directory.
TEST_F(VettedOpenTest, FileTypesLinkChainsAndFollowing)
{
    write("file", "f");
    std::filesystem::create_directory(m_dir / "dir");
    write("dir/inner", "i");
    std::filesystem::create_directory_symlink(m_dir / "dir", m_dir / "dir-link");
    std::filesystem::create_symlink(m_dir / "file", m_dir / "final-link");
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);

    std::filesystem::path previous = m_dir / "file";
    // chain1 points at the file and each later link at the one before, so opening chainN follows N
    // links. chain40 is the last to open and chain41 gives ELOOP, the same limit of 40 as in Linux
    // itself.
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
    // After a regular file, what follows decides the error: a real component, as in "/file/./x",
    // gives ENOTDIR, while bare slashes and dots, as in "/file//./", give EINVAL. The name of 5000
    // characters exceeds the Linux path limit of 4096.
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
        // The path is cut to 80 characters in the message because one case is 5000 long.
        EXPECT_EQ(openVetted(c.path, c.follow), c.error) << c.path.substr(0, 80);
    }
    // Even root may lack the right to create device nodes, for example in a container, so the
    // check runs only when mknod succeeds.
    if (getuid() == 0 && mknod((m_dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
    {
        EXPECT_EQ(openVetted(m_dir / "block"), EINVAL);
    }
}

TEST_F(VettedOpenTest, StreamFormReadsAndChecksMode)
{
    write("file", "content");
    FILE* stream = w_fopen_vetted_follow((m_dir / "file").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, stream), 7u);
    fclose(stream);
    errno = 0;
    // The stream form is for reading; "w" gives EINVAL though the file exists and could be opened.
    EXPECT_EQ(w_fopen_vetted_follow((m_dir / "file").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(w_fopen_vetted_follow((m_dir / "missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
} // namespace
