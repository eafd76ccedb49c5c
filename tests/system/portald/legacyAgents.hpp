#pragma once
// Four legacy agents of client.keys ("001" to "004", address "any") talking to
// kelto-manager-portald over real TCP, with the engine's ingest receiver and a
// fake database daemon beside the daemon.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

#include "ingestReceiver.hpp"
#include "portaldHome.hpp"

namespace portaldtest
{
namespace fs = std::filesystem;

constexpr int kAgents = 4;

// The client.keys line of agent `id`.
inline std::string keyLine(int id)
{
    char line[128];
    snprintf(line, sizeof line, "%03d agent-%d any %064d\n", id, id, id);
    return line;
}

class LegacyAgents : public PortaldHome
{
protected:
    void SetUp() override
    {
        PortaldHome::SetUp();
        if (IsSkipped())
        {
            return;
        }
        std::ofstream keys(m_config / "client.keys");
        for (int id = 1; id <= kAgents; ++id)
        {
            keys << keyLine(id);
        }
        keys.close();
        // The agents' side of the keys: the same client.keys, their counters in a folder of their own.
        fs::create_directories(m_home / "agent/queue/rids");
        m_testDirectory = fs::current_path();
        fs::current_path(m_home / "agent");
        TV_SetKeysFile((m_config / "client.keys").c_str());
        const passwd* user = getpwnam("kelto-manager");
        m_receiver = std::make_unique<IngestReceiver>(m_home / "queue/sockets/engine-ingest-http.sock", user->pw_uid,
                                                      user->pw_gid);
        m_database = std::make_unique<FakeDatabase>(m_home / "queue/sockets/kdb.sock");
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            TV_FreeKeys(&m_keys);
            TV_SetKeysFile(nullptr);
            fs::current_path(m_testDirectory);
        }
        PortaldHome::TearDown();
    }

    void startDaemon(const std::string& options, const std::string& legacyOptions = "",
                     std::function<bool()> beforeExec = {})
    {
        configure(true, options, "", legacyOptions);
        TV_FreeKeys(&m_keys);
        TV_ReadKeys(&m_keys, KEYS_ENCRYPTION, 0);
        auto daemon = launch(KELTO_PORTALD_PROGRAM);
        daemon.beforeExec = std::move(beforeExec);
        m_daemon.start(daemon);
        ASSERT_TRUE(waitFor("(secure).")) << errors();
    }

    // What agent `id` sends for one text: its id, then the secure message.
    std::string message(int id, const std::string& text)
    {
        char agent[16];
        snprintf(agent, sizeof agent, "%03d", id);
        const int index = TV_FindKeyById(&m_keys, agent);
        EXPECT_GE(index, 0) << agent;
        std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
        const ssize_t size = CreateSecMSG(&m_keys, text.data(), text.size(), out.data(), index);
        EXPECT_GT(size, 0);
        return "!" + std::string(agent) + "!" + std::string(out.data(), size > 0 ? static_cast<size_t>(size) : 0);
    }

    int connectAgent() const
    {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        struct timeval wait {5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        return sock;
    }

    // The next text the manager sent agent `id` on the connection, or empty after the
    // connection's 5 s.
    std::string receiveText(int sock, int id)
    {
        uint32_t length = 0;
        if (recv(sock, &length, 4, MSG_WAITALL) != 4)
        {
            return {};
        }
        std::string wire(length, '\0');
        if (recv(sock, wire.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length))
        {
            return {};
        }
        char agent[16];
        snprintf(agent, sizeof agent, "%03d", id);
        const auto size = static_cast<unsigned int>(wire.size() - 1);
        wire.push_back('\0');
        std::vector<char> clear(wire.size() + 64);
        char* text = nullptr;
        size_t read = 0;
        if (ReadSecMSG(&m_keys, wire.data(), clear.data(), TV_FindKeyById(&m_keys, agent), size, &read, "127.0.0.1",
                       &text)
            != 0)
        {
            return "<unreadable>";
        }
        return std::string(text, read);
    }

    agent_keystore_t m_keys {};
    fs::path m_testDirectory;
    std::unique_ptr<IngestReceiver> m_receiver;
    std::unique_ptr<FakeDatabase> m_database;
};
} // namespace portaldtest
