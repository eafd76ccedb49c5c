// Tests of the enrollment password file: first-line rules, the master's generated
// password read back, bad content refused by the check and the worker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <tv_enroll/legacy_port/enrollment_password.h>

#include "enroll_home.h"

namespace
{
// Gives the line reader a real stream to read from, and the other tests a home in which
// enrolld.pass does not exist yet.
class PasswordTest : public EnrollHomeTest
{
protected:
    // Returns the reader's own code: 0 for a usable line, 1 for a blank one, 2 for one under 16
    // bytes, 3 for one over 4095. The text is copied out before it is freed, and a null one reads
    // as "".
    int readLine(const std::string& content, std::string* password = nullptr)
    {
        const auto path = m_dir / "enrolld.pass";
        writeFile(path, content);
        FILE* stream = fopen(path.c_str(), "r");
        char* text = nullptr;
        const int rc = w_enrolld_read_password_line(stream, &text);
        fclose(stream);
        if (password)
        {
            *password = text ? text : "";
        }
        free(text);
        return rc;
    }
};
} // namespace

TEST_F(PasswordTest, FirstLineRules)
{
    std::string password;
    EXPECT_EQ(readLine("", &password), 1);
    EXPECT_EQ(readLine(std::string(16, ' ') + "\n"), 1);
    EXPECT_EQ(readLine("\r\n"), 1);
    EXPECT_EQ(readLine("fifteen-chars15\n"), 2);
    // Sixteen spaces count as blank, but 15 spaces and an x make a valid password of 16 bytes
    // whose leading spaces are kept.
    EXPECT_EQ(readLine(std::string(15, ' ') + "x\n", &password), 0);
    EXPECT_EQ(password, std::string(15, ' ') + "x");
    EXPECT_EQ(readLine("correct horse battery\r\nsecond line\n", &password), 0);
    EXPECT_EQ(password, "correct horse battery");
    // The line end is not counted: 4095 bytes and a newline fit, 4096 bytes do not.
    EXPECT_EQ(readLine(std::string(4096, 'a')), 3);
    EXPECT_EQ(readLine(std::string(4095, 'a') + "\n", &password), 0);
    EXPECT_EQ(password.size(), 4095u);
}

TEST_F(PasswordTest, MasterGeneratesOnceAndReadsItBack)
{
    const std::string path = (m_dir / "enrolld.pass").string();
    bool generated = false;
    char* first = w_enrolld_load_password(path.c_str(), &generated);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(generated);
    // Counts the leading lowercase hex digits, 64 of them.
    EXPECT_EQ(strspn(first, "0123456789abcdef"), 64u);
    EXPECT_EQ(readFile(path), std::string(first) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // No temporary is left beside it.
    size_t files = 0;
    // Only regular files directly in the home are counted, so the fixture's folders and the log
    // inside one of them do not matter. A leftover temporary would make it 2.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
    // The flag still holds true from the first call, so reading false shows that the call clears
    // it.
    char* second = w_enrolld_load_password(path.c_str(), &generated);
    EXPECT_FALSE(generated);
    EXPECT_STREQ(second, first);
    free(first);
    free(second);
}

TEST_F(PasswordTest, CheckAndWorkerReadRefuseBadContent)
{
    const std::string path = (m_dir / "enrolld.pass").string();
    // A missing file passes the check; only a file with unusable content fails it.
    EXPECT_EQ(w_enrolld_check_password_file(path.c_str()), 0);
    writeFile(path, "short\n");
    EXPECT_EQ(w_enrolld_check_password_file(path.c_str()), -1);
    EXPECT_EQ(w_enrolld_read_password(path.c_str()), nullptr);
    EXPECT_TRUE(logged("is shorter than 16 bytes; ignoring."));
    writeFile(path, "a long enough password\n");
    EXPECT_EQ(w_enrolld_check_password_file(path.c_str()), 0);
    char* password = w_enrolld_read_password(path.c_str());
    EXPECT_STREQ(password, "a long enough password");
    free(password);
}
