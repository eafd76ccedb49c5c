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
        std::multiset<std::uint32_t> agents;
    } cases[] = {
        {"001 web01 any " + kKey + "\n", {1}},
        // A doubled blank leaves an empty field: no agent in either.
        {"001 web01  any " + kKey + "\n", {}},
        {"001  web01 any " + kKey + "\n", {}},
        {"001 web01 any  " + kKey + "\n", {}},
        // "7" and "007" are one agent: the first line wins in both.
        {"7 a any " + kKey + "\n007 b any " + kKey + "\n", {7}},
        {"007 a any " + kKey + "\n7 b any " + kKey + "\n008 c any " + kKey + "\n", {7, 8}},
        {"001 a 10.0.0.0/33 " + kKey + "\n1 b any " + kKey + "\n", {}},
        {"001 tab\tany\t" + kKey + "\n", {}},
        // Fields as long as the daemons keep whole; an agent name may take all 128 characters.
        {"001 " + std::string(128, 'n') + " any " + kKey + "\n002 " + std::string(129, 'n') + " any " + kKey + "\n",
         {1}},
        {"001 web01 any " + kKey + std::string(64, 'a') + "\n", {}},
        {"000 zero any " + kKey + "\nabc letters any " + kKey + "\n", {}},
        {"001 crlf any " + kKey + "\r\n002 !gone any " + kKey + "\n# 003 c any " + kKey + "\n", {1}},
    };
    authtest::TempDir dir;
    const std::string path = dir.file("client.keys");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        authtest::writeFile(path, c.file);
        EXPECT_EQ(daemonAgents(path), c.agents);
        EXPECT_EQ(moduleAgents(path), c.agents);
    }
}
