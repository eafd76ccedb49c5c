// Tests of readFileBounded on real files: regular files up to the cap, files that cannot
// be read or lack permission, and the failure texts.
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "portald/listener_certs/boundedRead.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "portald/testsupport/unprivileged.hpp"

using namespace portald::http;
using portald::testsupport::holdsAsUnprivilegedUser;
using portald::testsupport::TemporaryDirectory;
using portald::testsupport::writeFile;

namespace
{

// Gives each test its own temporary directory; file() writes a file there and returns its full
// path, ready to hand to readFileBounded().
class BoundedReadTest : public ::testing::Test
{
protected:
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = m_temporary / name;
        writeFile(path, content);
        return path;
    }

    TemporaryDirectory m_temporary {"bounded-read"};
    // Refers into m_temporary, so it must stay declared after it.
    const std::filesystem::path& m_dir = m_temporary.path();
};

} // namespace

TEST_F(BoundedReadTest, RegularFilesUpToTheCap)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        uint64_t cap;
        ReadCause cause;
    };
    // The cap is inclusive: 4096 bytes pass a cap of 4096 and 4097 do not. A cap of 0 still
    // accepts an empty file, and the 40000-byte cases repeat the boundary for content that takes
    // several reads.
    for (const Case c : {Case {"exactly the cap", 4096, 4096, ReadCause::Ok},
                         Case {"one over the cap", 4097, 4096, ReadCause::OverCap},
                         Case {"several chunks", 40000, 40000, ReadCause::Ok},
                         Case {"several chunks, over", 40001, 40000, ReadCause::OverCap},
                         Case {"empty", 0, 4096, ReadCause::Ok}, Case {"empty, cap 0", 0, 0, ReadCause::Ok},
                         Case {"one byte, cap 0", 1, 0, ReadCause::OverCap}})
    {
        SCOPED_TRACE(c.name);
        std::string expected(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i)
        {
            // A changing pattern rather than one repeated byte, so lost or misplaced data shows up
            // in the comparison.
            expected[i] = static_cast<char>('a' + i % 26);
        }
        const std::string path = file("f", expected);
        // Starts non-empty to prove that a good read replaces the old text and a refused one
        // clears it.
        std::string content = "stale";
        const ReadResult result = readFileBounded(path, c.cap, content);
        EXPECT_EQ(result.cause, c.cause);
        // Being over the cap is not a system error, so no errno is reported for it either.
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(content, c.cause == ReadCause::Ok ? expected : std::string());
    }
}

TEST_F(BoundedReadTest, FilesThatCannotBeRead)
{
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    std::string content = "stale";
    // A missing file fails at open, whereas the directory and the FIFO below are reported as
    // unreadable.
    EXPECT_EQ(readFileBounded((m_dir / "missing").string(), 10, content), (ReadResult {ReadCause::CannotOpen, ENOENT}));
    EXPECT_EQ(content, "");
    EXPECT_EQ(readFileBounded(m_dir.string(), 10, content), (ReadResult {ReadCause::CannotRead, 21}));
    // No writer: a blocking open or read would hang here.
    EXPECT_EQ(readFileBounded((m_dir / "fifo").string(), 10, content), (ReadResult {ReadCause::CannotRead, 95}));
    const std::string path = file("f", "x");
    // The largest possible cap is refused as an argument, although the file exists and holds a
    // single byte.
    EXPECT_EQ(readFileBounded(path, std::numeric_limits<uint64_t>::max(), content),
              (ReadResult {ReadCause::CannotRead, EINVAL}));
    EXPECT_EQ(content, "");
}

// Mode bits do not stop root, so the read is made as an unprivileged user. The lambda folds cause,
// errno and empty output into the one bool that the helper takes.
TEST_F(BoundedReadTest, NoReadPermission)
{
    const std::string path = file("secret", "secret");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_TRUE(holdsAsUnprivilegedUser(
        [&]
        {
            std::string content;
            return readFileBounded(path, 100, content) == ReadResult {ReadCause::CannotOpen, EACCES} && content.empty();
        }));
}

TEST(DescribeReadFailure, Texts)
{
    struct Case
    {
        ReadFailure failure;
        uint64_t cap;
        std::string text;
    };
    // A cap of whole mebibytes is written in MiB, so 3145728 becomes 3, while 4096 is written in
    // bytes. Causes with an errno add the system's text for it. A value outside the enum, such as
    // 9, reads the same as Ok.
    const std::vector<Case> cases {
        {{ReadCause::OverCap, 0}, 1048576, "is larger than the 1 MiB cap"},
        {{ReadCause::OverCap, 0}, 3145728, "is larger than the 3 MiB cap"},
        {{ReadCause::OverCap, 0}, 4096, "is larger than the 4096-byte cap"},
        {{ReadCause::CannotOpen, ENOENT}, 1048576, "cannot be opened (No such file or directory)"},
        {{ReadCause::CannotRead, EISDIR}, 1048576, "cannot be read (Is a directory)"},
        {{ReadCause::Ok, 0}, 1048576, "could be read"},
        {{static_cast<ReadCause>(9), 0}, 1048576, "could be read"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(describeReadFailure(c.failure, c.cap), c.text);
    }
}
