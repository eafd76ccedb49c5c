// The daemons' key table and the module's reader take the same agents from the
// same client.keys.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <tv_crypto/keystore.h>

#include "keyFile.hpp"
#include "testSupport.hpp"

namespace
{
const std::string kKey(64, 'a');

std::multiset<std::uint32_t> daemonAgents(const std::string& path)
{
    TV_SetKeysFile(path.c_str());
    TV_PassEmptyKeyfile();
    agent_keystore_t keys {};
    TV_ReadKeys(&keys, KEYS_RAW, 0);
    std::multiset<std::uint32_t> ids;
    for (unsigned int i = 0; i < keys.count; ++i)
    {
        ids.insert(static_cast<std::uint32_t>(std::stoul(keys.entries[i]->id)));
    }
    TV_FreeKeys(&keys);
    TV_SetKeysFile(nullptr);
    return ids;
}

std::multiset<std::uint32_t> moduleAgents(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    portald::auth::KeyFileLoad load;
    EXPECT_TRUE(portald::auth::readKeyFile(file, load));
    std::fclose(file);
    std::multiset<std::uint32_t> ids;
    for (const auto& [id, entry] : load.table)
    {
        ids.insert(id);
    }
    return ids;
}
} // namespace

TEST(KeyFileAgreement, EdgeLinesAreReadAlikeByBothReaders)
{
    const struct
    {
        std::string file;
        std::multiset<std::uint32_t> daemons;
        std::multiset<std::uint32_t> module;
    } cases[] = {
        {"001 web01 any " + kKey + "\n", {1}, {1}},
        {"001 web01  any " + kKey + "\n", {}, {1}},
        {"7 a any " + kKey + "\n007 b any " + kKey + "\n", {7, 7}, {7}},
    };
    authtest::TempDir dir;
    const std::string path = dir.file("client.keys");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        authtest::writeFile(path, c.file);
        EXPECT_EQ(daemonAgents(path), c.daemons);
        EXPECT_EQ(moduleAgents(path), c.module);
    }
}
