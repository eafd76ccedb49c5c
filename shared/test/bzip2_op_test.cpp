// Tests of the bzip2 file calls: a round trip the bzip2 tool accepts, reported failures,
// a full disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <shared/bzip2_op.h>

#include <testkit/tempHome.hpp>

namespace
{
// Reads the whole file as bytes; a file that can't be opened gives an empty string.
std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes a text of 5000 lines to "plain" in the temporary home, the source that the tests
// compress.
class Bzip2 : public testkit::TempHomeTest
{
protected:
    std::string m_content;
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        for (int i = 0; i < 5000; ++i)
        {
            // 10007 is prime, so the 5000 numbers are all different and the text is not one
            // repeated line. For example, i = 2 gives 15838 % 10007 = 5831.
            m_content += "line " + std::to_string(i * 7919 % 10007) + " of the merged file\n";
        }
        std::ofstream("plain", std::ios::binary) << m_content;
    }
};

TEST_F(Bzip2, RoundTripThatTheToolAccepts)
{
    ASSERT_EQ(bzip2_compress("plain", "plain.bz2"), 0);
    EXPECT_EQ(system("bzip2 -t plain.bz2"), 0);
    // The pipe's status is that of cmp, so 0 means the tool's output equals the source byte for
    // byte.
    EXPECT_EQ(system("bzip2 -dc plain.bz2 | cmp -s - plain"), 0);
    ASSERT_EQ(bzip2_uncompress("plain.bz2", "back"), 0);
    EXPECT_EQ(slurp("back"), m_content);

    std::ofstream("empty");
    // An empty source must still give a valid stream, not an empty file.
    ASSERT_EQ(bzip2_compress("empty", "empty.bz2"), 0);
    EXPECT_EQ(system("bzip2 -t empty.bz2"), 0);
    ASSERT_EQ(bzip2_uncompress("empty.bz2", "empty.out"), 0);
    EXPECT_EQ(slurp("empty.out"), "");
}

TEST_F(Bzip2, FailuresAreReported)
{
    EXPECT_EQ(bzip2_compress("missing", "out.bz2"), -1);
    EXPECT_EQ(bzip2_compress("plain", "no/such/dir.bz2"), -1);
    EXPECT_EQ(bzip2_uncompress("plain", "out"), -1); // not a bzip2 stream
    ASSERT_EQ(bzip2_compress("plain", "plain.bz2"), 0);
    const std::string whole = slurp("plain.bz2");
    std::ofstream("cut.bz2", std::ios::binary) << whole.substr(0, whole.size() / 2);
    // Half a stream has no end marker, so running out of input must count as a failure, not as a
    // short result.
    EXPECT_EQ(bzip2_uncompress("cut.bz2", "out"), -1);
}

TEST_F(Bzip2, AFullDiskIsAFailure)
{
    ASSERT_EQ(bzip2_compress("plain", "plain.bz2"), 0);
    // /dev/full accepts the open and fails every write, here at the close's flush.
    EXPECT_EQ(bzip2_compress("plain", "/dev/full"), -1);
    EXPECT_EQ(bzip2_uncompress("plain.bz2", "/dev/full"), -1);
}
} // namespace
