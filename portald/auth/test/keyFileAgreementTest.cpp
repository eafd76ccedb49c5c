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
    TEST_TV_SetKeysFile(path.c_str());
    TV_PassEmptyKeyfile();
    agent_keystore_t keys {};
    TV_ReadKeys(&keys, KEYS_RAW, 0);
    std::multiset<std::uint32_t> ids;
    for (unsigned int i = 0; i < keys.count; ++i)
    {
        ids.insert(static_cast<std::uint32_t>(std::stoul(keys.entries[i]->id)));
    }
    TV_FreeKeys(&keys);
    TEST_TV_SetKeysFile(nullptr);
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
        {"001 tab\tany\t" + kKey + "\n", {1}},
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

// Lines earlier versions wrote or accepted, in one file: each reader keeps the same agents, and refuses only a
// line that cannot name one agent and one address.
TEST(KeyFileAgreement, LinesOfEarlierVersionsAreReadAlikeByBothReaders)
{
    const struct
    {
        std::string line;
        std::uint32_t id; // 0: no agent
    } lines[] = {
        {"001 pfx8 10.0.0.0/08 " + kKey, 1},
        {"002 pfx64 2001:db8::/064 " + kKey, 2},
        {"003 anyv6 ::/0 " + kKey, 3},
        {"004 zoned fe80::1%eth0 " + kKey, 4},
        {"005 compat ::1.2.3.4 " + kKey, 5},
        {"006\ttabbed\tany\t" + kKey, 6},
        {"007 mixed\tany " + kKey, 7},
        {"100000000 big any " + kKey, 100000000},
        {"4294967295 biggest any " + kKey, 4294967295U},
        {"4294967296 beyond any " + kKey, 0},
        {"000 zero any " + kKey, 0},
        {"008 doubled\t\tany " + kKey, 0},
        {"009 two 10.0.0.1//8 " + kKey, 0},
        {"010 nothing 10.0.0.0/ " + kKey, 0},
    };
    std::string file;
    std::multiset<std::uint32_t> agents;
    for (const auto& l : lines)
    {
        file += l.line + "\n";
        if (l.id != 0)
        {
            agents.insert(l.id);
        }
    }
    authtest::TempDir dir;
    const std::string path = dir.file("client.keys");
    authtest::writeFile(path, file);
    EXPECT_EQ(daemonAgents(path), agents);
    EXPECT_EQ(moduleAgents(path), agents);
}
