// The fixture of tests that need the daemon's key table loaded from a client.keys.
#pragma once
#include <string>

#include <tv_crypto/keystore.h>
#include <tv_enroll/keys/key_table.h>

#include "enroll_home.h"

// A home with a client.keys of its own, loaded into the daemon's key table.
class KeyTableHomeTest : public EnrollHomeTest
{
protected:
    void SetUp() override
    {
        EnrollHomeTest::SetUp();
        TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
        TV_PassEmptyKeyfile();
        loadKeys("");
    }

    void TearDown() override
    {
        TV_FreeKeys(&enrolld_keys);
        enrolld_keys = {};
        TEST_TV_SetKeysFile(nullptr);
        EnrollHomeTest::TearDown();
    }

    void loadKeys(const std::string& lines)
    {
        writeFile(m_dir / "client.keys", lines);
        TV_FreeKeys(&enrolld_keys);
        enrolld_keys = {};
        TV_ReadKeys(&enrolld_keys, KEYS_RAW, 1);
    }

    static std::string key(char c) { return std::string(64, c); }
};
