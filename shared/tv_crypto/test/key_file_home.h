// The key file fixture of the crypto tests: a temporary home with a client.keys.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tv_crypto/keystore.h>

// A file that cannot be opened gives an empty string, the same as an empty file. A test that must
// tell them apart has to check that the file exists.
inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A temporary home as the current directory, with queue/ and the key file in it.
class KeyFile : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;
    agent_keystore_t m_keys {};

    void SetUp() override
    {
        char templ[] = "/tmp/tv_keys_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_oldCwd = std::filesystem::current_path();
        // KEYS_TIMESTAMP_FILE is a relative path under queue/, so the code under test writes into
        // this directory only while it is the current one.
        std::filesystem::current_path(m_dir);
        std::filesystem::create_directories("queue");
        TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
        // Lets tests load a key file without agents; without this, reading one ends the process.
        TV_PassEmptyKeyfile();
    }
    void TearDown() override
    {
        TV_FreeKeys(&m_keys);
        TEST_TV_SetKeysFile(nullptr);
        // The old directory comes back before the temporary one is deleted, so the process does
        // not stay in a removed directory.
        std::filesystem::current_path(m_oldCwd);
        std::filesystem::remove_all(m_dir);
    }
    void write(const std::string& text) { std::ofstream(m_dir / "client.keys", std::ios::binary) << text; }
    void load(int mode, int keepRemoved)
    {
        // Frees the table before reading, so a test may load repeatedly.
        TV_FreeKeys(&m_keys);
        TV_ReadKeys(&m_keys, mode, keepRemoved);
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (unsigned int i = 0; i < m_keys.count; ++i)
        {
            out.emplace_back(m_keys.entries[i]->id);
        }
        return out;
    }
};
