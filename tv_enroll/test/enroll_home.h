#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A temporary home that is the current directory, with the daemon's log folder,
// so that a test can read the lines a unit logged.
class EnrollHomeTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;

    void SetUp() override
    {
        char templ[] = "/tmp/tv_enroll_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        std::filesystem::create_directories(m_dir / "logs");
        std::filesystem::create_directories(m_dir / "queue/enrolld");
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_oldCwd);
        std::filesystem::remove_all(m_dir);
    }

    static std::string readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void writeFile(const std::filesystem::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    std::string logText() const { return readFile(m_dir / "logs/kelto-manager.log"); }

    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }
};
