#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// A fresh temporary directory that is the current directory for the test, as
// the home is for a running daemon.
class TempHomeTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;

    void SetUp() override
    {
        char templ[] = "/tmp/kelto_shared_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_oldCwd);
        std::filesystem::remove_all(m_dir);
    }
};
