#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/file_op.h>

namespace
{
class FileOpTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;

    void SetUp() override
    {
        char templ[] = "/tmp/file_op_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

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
        errno = 0;
        EXPECT_EQ(w_open_at_nofollow(c.dir, c.name, kReadFlags, 0), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Opening a FIFO for writing without a reader fails in open itself.
    errno = 0;
    EXPECT_EQ(w_open_at_nofollow(m_dir.c_str(), "fifo", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileOpTest, OpenAtNoFollowGivesBlockingCloseOnExecDescriptor)
{
    write("real", "data");
    const int fd = w_open_at_nofollow(m_dir.c_str(), "real", kReadFlags, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
    close(fd);
}
} // namespace
