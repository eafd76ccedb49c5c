// Test of get_binary_path in a temporary home: the search path, absolute names, failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <shared/binaries_op.h>

#include <testkit/tempHome.hpp>

namespace
{
// Gives each test a directory entry "one/tool" and a regular file "two/tool", and puts PATH back
// afterwards because the tests overwrite it for the whole process.
class BinaryPath : public testkit::TempHomeTest
{
protected:
    // Empty when PATH was not set at all, which is different from PATH set to an empty string;
    // TearDown restores either state.
    std::optional<std::string> m_oldPath;
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        if (const char* path = getenv("PATH"))
        {
            m_oldPath = path;
        }
        std::filesystem::create_directories(m_dir / "one" / "tool"); // a directory of the name
        std::filesystem::create_directories(m_dir / "two");
        std::ofstream(m_dir / "two" / "tool") << "#!/bin/sh\n";
    }
    void TearDown() override
    {
        if (m_oldPath)
        {
            setenv("PATH", m_oldPath->c_str(), 1);
        }
        else
        {
            unsetenv("PATH");
        }
        testkit::TempHomeTest::TearDown();
    }

    // Returns the result code with the path handed back. The caller owns that string, so it is
    // copied and then freed; on failure the tests expect the name itself in it.
    std::pair<int, std::string> find(const char* name)
    {
        char* path = nullptr;
        const int rc = get_binary_path(name, &path);
        std::string out = path != nullptr ? path : "(null)";
        free(path);
        return {rc, out};
    }
};

TEST_F(BinaryPath, SearchPathAbsoluteNamesAndFailures)
{
    const std::string one = (m_dir / "one").string();
    const std::string two = (m_dir / "two").string();
    setenv("PATH", (one + ":" + two).c_str(), 1);
    // "one" is searched first, but its "tool" is a directory, so the search must go on to "two".
    EXPECT_EQ(find("tool"), std::make_pair(0, two + "/tool"));
    EXPECT_EQ(find("missing"), std::make_pair(-1, std::string("missing")));
    EXPECT_EQ(find((two + "/tool").c_str()), std::make_pair(0, two + "/tool"));
    EXPECT_EQ(find((one + "/tool").c_str()), std::make_pair(-1, one + "/tool"));
    // The out pointer may be null when only the answer matters.
    EXPECT_EQ(get_binary_path("tool", nullptr), 0);
    unsetenv("PATH");
    EXPECT_EQ(find("tool"), std::make_pair(-1, std::string("tool")));
}
} // namespace
