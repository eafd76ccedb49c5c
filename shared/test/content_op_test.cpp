// The content tests of files: a table of encodings, byte-order marks and zero bytes.
#include <gtest/gtest.h>

#include <string>

#include <shared/content_op.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

namespace
{
using ContentTest = testkit::TempHomeTest;
} // namespace

TEST_F(ContentTest, AsciiAndUtf8Table)
{
    const struct
    {
        std::string bytes;
        // How many lines are examined. The Latin-1 byte \xE9 stands in the third line, so the same
        // text passes with 2 and fails with 3.
        unsigned lines;
        // 0 when the examined text is ASCII or valid UTF-8, 1 when it is not.
        int result;
    } cases[] = {
        {"plain ascii\nsecond line\n", 10, 0},
        {"caf\xC3\xA9\n", 10, 0},
        {"euro \xE2\x82\xAC and \xF0\x9F\x98\x80\n", 10, 0},
        {"\xEF\xBB\xBFwith mark\n", 10, 0},
        {"bad \xC0\x80\n", 10, 1},
        {"surrogate \xED\xA0\x80\n", 10, 1},
        {"beyond \xF4\x90\x80\x80\n", 10, 1},
        {"cut \xE2\x82", 10, 1},
        {"line one\nline two\nlatin \xE9\n", 2, 0},
        {"line one\nline two\nlatin \xE9\n", 3, 1},
        {std::string("zero \0 byte \xC3\xA9\n", 15), 10, 1},
        {"", 10, 0},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        // Names follow the table's order, so a failure on "f4" points to the fifth row.
        const std::string name = "f" + std::to_string(i++);
        put(name, c.bytes);
        EXPECT_EQ(is_ascii_utf8(name.c_str(), c.lines, 1000), c.result) << name;
    }
    // A file that can't be read gives 1, like invalid text.
    EXPECT_EQ(is_ascii_utf8("absent", 10, 10), 1);
}

TEST_F(ContentTest, ByteOrderMarksAndZeroBytes)
{
    put("le", "\xFF\xFEh\0");
    put("be", "\xFE\xFF\0h");
    put("none", "hi");
    put("one", "h");
    // 1 stands for the mark FF FE, 2 for FE FF and 0 for no mark, which includes a file too short
    // to hold one.
    EXPECT_EQ(is_usc2("le"), 1);
    EXPECT_EQ(is_usc2("be"), 2);
    EXPECT_EQ(is_usc2("none"), 0);
    EXPECT_EQ(is_usc2("one"), 0);
    EXPECT_EQ(is_usc2("absent"), 1);

    put("text", "first\nsecond\nno newline at end");
    // The length is given because the zero byte would otherwise end the literal; all 14 bytes are
    // needed.
    put("zero", std::string("first\nsec\0ond\n", 14));
    put("empty", "");
    EXPECT_EQ(checkBinaryFile("text"), 0);
    EXPECT_EQ(checkBinaryFile("zero"), 1);
    EXPECT_EQ(checkBinaryFile("empty"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkBinaryFile("absent"), 1);
    testing::internal::GetCapturedStderr();
}
