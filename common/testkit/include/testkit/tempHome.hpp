// TempHomeTest, a test fixture whose current directory is a fresh home.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <testkit/temporaryDirectory.hpp>

namespace testkit
{
// A fresh temporary directory that is the current directory for the test, as
// the home is for a running daemon.
class TempHomeTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;

    void SetUp() override
    {
        m_home.emplace("kelto-home");
        m_dir = m_home->path();
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_oldCwd);
        m_home.reset();
    }

private:
    std::optional<TemporaryDirectory> m_home;
};
} // namespace testkit
