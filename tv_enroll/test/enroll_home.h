// The temporary home fixture of the enrollment daemon's tests, logs included.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <testkit/tempHome.hpp>

// A temporary home that is the current directory, with the daemon's log folder,
// so that a test can read the lines a unit logged.
class EnrollHomeTest : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories(m_dir / "logs");
        std::filesystem::create_directories(m_dir / "queue/enrolld");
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
