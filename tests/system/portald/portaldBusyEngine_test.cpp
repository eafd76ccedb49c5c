// kelto-manager-portald's forwarding as a process, with four legacy agents over
// real TCP, behind an engine that refuses batches larger than its queue (413) and
// is busy for a while (503, Retry-After): every line is written once or counted in
// the log. And an agent enrolled while the daemon runs is served at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>
#include <tv_net/tv_net.h>

#include "ingestReceiver.hpp"
#include "portaldHome.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

constexpr int kAgents = 4;

std::string keyLine(int id)
{
    char line[128];
    snprintf(line, sizeof line, "%03d agent-%d any %064d\n", id, id, id);
    return line;
}

class PortaldBusyEngine : public portaldtest::PortaldHome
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
        m_receiver = std::make_unique<portaldtest::IngestReceiver>(m_home / "queue/sockets/engine-ingest-http.sock",
                                                                   user->pw_uid, user->pw_gid);
        m_database = std::make_unique<portaldtest::FakeDatabase>(m_home / "queue/sockets/kdb.sock");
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

    void startDaemon(const std::string& options)
    {
        configure(true, options);
        TV_FreeKeys(&m_keys);
        TV_ReadKeys(&m_keys, KEYS_ENCRYPTION, 0);
        m_daemon.start(launch(KELTO_PORTALD_PROGRAM));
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
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        return sock;
    }

    // Each agent sends `lines` events in one burst on its own connection; the texts sent.
    std::set<std::string> burst(int lines)
    {
        std::set<std::string> sent;
        std::vector<int> socks;
        for (int id = 1; id <= kAgents; ++id)
        {
            const int sock = connectAgent();
            for (int line = 0; line < lines; ++line)
            {
                const std::string text = "1:/var/log/app.log:agent " + std::to_string(id) + " line " + std::to_string(line);
                const std::string wire = message(id, text);
                EXPECT_EQ(TV_SendSecureTCP(sock, static_cast<uint32_t>(wire.size()), wire.data()), 0);
                sent.insert(text);
            }
            socks.push_back(sock);
        }
        for (const int sock : socks)
        {
            close(sock);
        }
        return sent;
    }

    // Waits until no event arrived for a second; the texts received, each checked to come once.
    std::vector<std::string> settled()
    {
        size_t seen = 0;
        for (int i = 0; i < 30 && (seen == 0 || m_receiver->events().size() != seen); ++i)
        {
            seen = m_receiver->events().size();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::vector<std::string> texts;
        for (const auto& event : m_receiver->events())
        {
            texts.push_back(event.text);
        }
        return texts;
    }

    // The events the log says were discarded or dropped.
    static size_t counted(const std::string& log)
    {
        static const std::regex line("(Events queue discarded|Input queue discarded|Dropped) ([0-9]+) event\\(s\\)");
        size_t total = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        {
            total += std::stoul((*it)[2].str());
        }
        return total;
    }

    agent_keystore_t m_keys {};
    fs::path m_testDirectory;
    std::unique_ptr<portaldtest::IngestReceiver> m_receiver;
    std::unique_ptr<portaldtest::FakeDatabase> m_database;
};

TEST_F(PortaldBusyEngine, BatchesLargerThanTheEngineTakesArriveInPartsAndOnce)
{
    startDaemon("");
    m_receiver->limitBatch(64);
    const std::set<std::string> sent = burst(1500);
    ASSERT_TRUE(m_receiver->waitForEvents(sent.size(), 20)) << m_receiver->events().size() << " of " << sent.size()
                                                            << "\n"
                                                            << errors();
    const std::vector<std::string> received = settled();
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()), sent);
    EXPECT_EQ(received.size(), sent.size()) << "none twice";
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    EXPECT_THAT(errors(), HasSubstr("as larger than its queue takes (http=413)"));
    EXPECT_EQ(counted(errors()), 0u) << errors();
}

TEST_F(PortaldBusyEngine, WhatABusyEngineCostsIsWrittenOrCountedInTheLog)
{
    // A batch queue much smaller than the burst, and an engine busy for its first answers.
    startDaemon("portald.batch_events_capacity=300\n");
    m_receiver->limitBatch(100);
    m_receiver->answerBusy(3);
    const std::set<std::string> sent = burst(1000);
    const std::vector<std::string> received = settled();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    const std::set<std::string> unique(received.begin(), received.end());
    EXPECT_EQ(unique.size(), received.size()) << "none twice";
    for (const std::string& text : unique)
    {
        EXPECT_EQ(sent.count(text), 1u) << text;
    }
    EXPECT_LT(received.size(), sent.size()) << "the queue was meant to overflow";
    EXPECT_EQ(received.size() + counted(errors()), sent.size()) << errors();
}

TEST_F(PortaldBusyEngine, AnAgentEnrolledWhileTheDaemonRunsIsServedAtOnce)
{
    // The periodic look at client.keys is far off: only the agent's own frames can bring its key in.
    std::ofstream(m_config / "client.keys") << keyLine(1);
    startDaemon("portald.keyupdate_interval=300\n");
    // Enrollment replaces client.keys with the new agent in it.
    {
        std::ofstream(m_config / "client.keys.new") << keyLine(1) << keyLine(2);
    }
    ASSERT_EQ(chown((m_config / "client.keys.new").c_str(), getpwnam("kelto-manager")->pw_uid,
                    getpwnam("kelto-manager")->pw_gid),
              0);
    fs::rename(m_config / "client.keys.new", m_config / "client.keys");
    TV_FreeKeys(&m_keys);
    TV_ReadKeys(&m_keys, KEYS_ENCRYPTION, 0);
    // The new agent sends at once and reconnects whenever it is refused.
    const auto started = std::chrono::steady_clock::now();
    int sent = 0;
    while (m_receiver->events().empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(8))
    {
        const int sock = connectAgent();
        const std::string wire = message(2, "1:/var/log/app.log:new agent " + std::to_string(sent++));
        TV_SendSecureTCP(sock, static_cast<uint32_t>(wire.size()), wire.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(sock);
    }
    ASSERT_FALSE(m_receiver->events().empty()) << errors();
    EXPECT_EQ(m_receiver->events().front().agentId, "002");
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
