// kelto-manager-portald's shared folders as a process: a symbolic link out of the
// shared tree, or a hard link, placed in a group's folder is named in a warning and
// nothing it points at reaches the merged file or an agent, also once the keys it
// linked are rewritten; a link to a file of the tree is followed; a group folder
// that is a link is no group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include <tv_net/tv_net.h>

#include "legacyAgents.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
namespace fs = std::filesystem;

class PortaldSharedFolder : public portaldtest::LegacyAgents
{
protected:
    // What agent 1 is pushed when it reports a stale sum of the group's merged file.
    std::string pushedToAnAgent()
    {
        const int sock = connectAgent();
        const std::string keepalive =
            "#!-Linux |web |5.10.0 |#1 SMP |x86_64 [Debian GNU/Linux|debian: 12 (bookworm)] - "
            "Kelto v4.9.0 / ab12\n0123456789abcdef0123456789abcdef merged.mg\n";
        for (const std::string& text : {std::string(R"(#!-agent startup {"version":"v4.9.0"})"), keepalive})
        {
            const std::string wire = message(1, text);
            EXPECT_EQ(TV_SendSecureTCP(sock, static_cast<uint32_t>(wire.size()), wire.data()), 0);
        }
        std::string pushed;
        for (std::string text = receiveText(sock, 1); !text.empty(); text = receiveText(sock, 1))
        {
            pushed += text;
            if (text.rfind("#!-close file", 0) == 0)
            {
                break;
            }
        }
        close(sock);
        return pushed;
    }
};

TEST_F(PortaldSharedFolder, ALinkInAGroupFolderIsNeverServed)
{
    const fs::path group = m_config / "shared/default";
    fs::create_directories(group);
    std::ofstream(group / "agent.conf") << "<agent_config/>\n";
    // As the daemon sees its configuration folder.
    fs::create_symlink(KELTO_CONFIG_DIR "/client.keys", group / "keys.conf");
    ASSERT_NO_FATAL_FAILURE(startDaemon(""));
    EXPECT_TRUE(waitFor("Ignoring shared file '" KELTO_CONFIG_DIR "/shared/default/keys.conf': it is a symbolic link."))
        << errors();
    std::ifstream in(group / "merged.mg", std::ios::binary);
    const std::string merged {std::istreambuf_iterator<char>(in), {}};
    EXPECT_THAT(merged, HasSubstr("<agent_config/>"));
    EXPECT_THAT(merged, Not(HasSubstr("agent-1 any"))) << merged;

    // An agent with a stale sum gets the group's merged file pushed.
    const std::string pushed = pushedToAnAgent();
    EXPECT_THAT(pushed, HasSubstr("<agent_config/>")) << errors();
    EXPECT_THAT(pushed, Not(HasSubstr("agent-1 any")));
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
// client.keys is the service group's, so any member may give it a second name in a group.
TEST_F(PortaldSharedFolder, AHardLinkToTheKeysIsNeverMergedAndALinkInsideTheTreeIs)
{
    const fs::path shared = m_config / "shared";
    fs::create_directories(shared / "default");
    fs::create_directories(shared / "common");
    std::ofstream(shared / "common/agent.conf") << "<common_config/>\n";
    fs::create_symlink("../common/agent.conf", shared / "default/agent.conf");
    fs::create_symlink(KELTO_CONFIG_DIR "/shared/common/agent.conf", shared / "default/abs.conf");
    fs::create_hard_link(m_config / "client.keys", shared / "default/keys.conf");
    ASSERT_NO_FATAL_FAILURE(startDaemon(""));
    EXPECT_TRUE(waitFor("Ignoring shared file '" KELTO_CONFIG_DIR
                        "/shared/default/keys.conf': it is a file with more than one link."))
        << errors();
    std::ifstream in(shared / "default/merged.mg", std::ios::binary);
    const std::string merged {std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(merged, "#default\n!17 abs.conf\n<common_config/>\n!17 agent.conf\n<common_config/>\n") << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
// The next enrollment replaces client.keys by a rename: the hard link must not then become the old
// keys' only name, which the shared folder would merge and serve as any file of its own.
TEST_F(PortaldSharedFolder, AHardLinkToTheKeysHoldsNoKeyOnceTheKeysAreRewritten)
{
    const fs::path group = m_config / "shared/default";
    fs::create_directories(group);
    std::ofstream(group / "agent.conf") << "<agent_config/>\n";
    fs::create_hard_link(m_config / "client.keys", group / "keys.conf");
    ASSERT_NO_FATAL_FAILURE(startDaemon("portald.shared_reload=1\n"));
    ASSERT_TRUE(waitFor("Ignoring shared file '" KELTO_CONFIG_DIR
                        "/shared/default/keys.conf': it is a file with more than one link."))
        << errors();

    // One more agent, written as the enrollment daemon's writer writes it.
    agent_keystore_t keys {};
    TV_ReadKeys(&keys, KEYS_RAW, 0);
    ASSERT_GE(TV_AddKey(&keys, "005", "agent-5", "any", std::string(64, '5').c_str(), 0), 0);
    ASSERT_EQ(TV_WriteKeys(&keys), 0);
    TV_FreeKeys(&keys);
    const auto merged = [&]
    {
        std::ifstream in(group / "merged.mg", std::ios::binary);
        return std::string {std::istreambuf_iterator<char>(in), {}};
    };
    // The rescan that sees keys.conf with a single name merges it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (merged().find("keys.conf") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_THAT(merged(), HasSubstr("keys.conf")) << errors();
    for (const std::string& served : {merged(), pushedToAnAgent()})
    {
        EXPECT_THAT(served, HasSubstr("<agent_config/>")) << errors();
        EXPECT_THAT(served, Not(HasSubstr("agent-1 any")));
        EXPECT_THAT(served, Not(HasSubstr("agent-5 any")));
    }
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
// A group folder that is a link is never a group: out of the tree nothing is read or written there, and one to
// another group's folder does not make that folder's files and merged file a second group's.
TEST_F(PortaldSharedFolder, AGroupFolderThatIsALinkIsNoGroup)
{
    const fs::path shared = m_config / "shared";
    fs::create_directories(shared / "default");
    fs::create_directories(m_config / "outside");
    std::ofstream(shared / "default/agent.conf") << "<default_config/>\n";
    std::ofstream(m_config / "outside/agent.conf") << "<outside_config/>\n";
    fs::create_symlink(KELTO_CONFIG_DIR "/outside", shared / "web");
    fs::create_symlink("default", shared / "alias");
    // Rescans every second: each link is warned of once.
    ASSERT_NO_FATAL_FAILURE(startDaemon("portald.shared_reload=1\n"));
    const std::string leaving =
        "Ignoring group folder '" KELTO_CONFIG_DIR "/shared/web': it is a symbolic link leaving the shared folder.";
    const std::string within = "Ignoring group folder '" KELTO_CONFIG_DIR
                               "/shared/alias': it is a symbolic link within the shared folder, to files of another "
                               "group.";
    EXPECT_TRUE(waitFor(leaving)) << errors();
    EXPECT_TRUE(waitFor(within)) << errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string log = errors();
    for (const std::string& warning : {leaving, within})
    {
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    }
    EXPECT_FALSE(fs::exists(m_config / "outside/merged.mg"));
    std::ifstream in(shared / "default/merged.mg", std::ios::binary);
    const std::string merged {std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(merged, "#default\n!18 agent.conf\n<default_config/>\n") << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
