// kelto-manager-portald's forwarding as a process, with four legacy agents over
// real TCP, behind an engine that refuses batches larger than its queue (413) and
// is busy for a while (503, Retry-After): every line is written once or counted in
// the log. And an agent enrolled while the daemon runs is served at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

#include "legacyAgents.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

class PortaldBusyEngine : public portaldtest::LegacyAgents
{
protected:
    // Each agent sends `lines` events in one burst on its own connection; the texts sent.
    std::set<std::string> burst(int lines)
    {
        std::set<std::string> sent;
        std::vector<int> socks;
        for (int id = 1; id <= portaldtest::kAgents; ++id)
        {
            const int sock = connectAgent();
            for (int line = 0; line < lines; ++line)
            {
                const std::string text =
                    "1:/var/log/app.log:agent " + std::to_string(id) + " line " + std::to_string(line);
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

    // Waits until no event arrived for two seconds; the texts received.
    std::vector<std::string> settled()
    {
        size_t seen = 0;
        for (int i = 0; i < 15 && (seen == 0 || m_receiver->events().size() != seen); ++i)
        {
            seen = m_receiver->events().size();
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        std::vector<std::string> texts;
        for (const auto& event : m_receiver->events())
        {
            texts.push_back(event.text);
        }
        return texts;
    }
};

TEST_F(PortaldBusyEngine, BatchesLargerThanTheEngineTakesArriveInPartsAndOnce)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon(""));
    m_receiver->limitBatch(64);
    // Busy at first, so that each agent's burst waits in the batch queue and goes as one body.
    m_receiver->answerBusy(1);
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
    ASSERT_NO_FATAL_FAILURE(startDaemon("portald.batch_events_capacity=300\n"));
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

TEST_F(PortaldBusyEngine, AStopForwardsWhatTheBatchQueueHoldsOrCountsWhatItCannot)
{
    struct Case
    {
        const char* name;
        // Batches the engine refuses as busy (Retry-After 1) before it takes them again.
        int busyAnswers;
        bool allForwarded;
    };
    for (const Case& c : {Case {"the engine takes batches again during the stop", 3, true},
                          Case {"the engine stays busy through the stop", 1000000, false}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startDaemon(""));
        m_receiver->answerBusy(c.busyAnswers);
        const std::set<std::string> sent = burst(500);
        // Every line read by the daemon: the stop finds them held or queued.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
        std::vector<std::string> received;
        for (const auto& event : m_receiver->events())
        {
            received.push_back(event.text);
        }
        const std::set<std::string> unique(received.begin(), received.end());
        EXPECT_EQ(unique.size(), received.size()) << "none twice";
        if (c.allForwarded)
        {
            EXPECT_EQ(unique, sent);
            EXPECT_EQ(counted(errors()), 0u) << errors();
        }
        else
        {
            EXPECT_THAT(errors(), HasSubstr("not forwarded to verdictd: they are lost."));
        }
        EXPECT_EQ(received.size() + counted(errors()), sent.size()) << errors();
        m_receiver->answerBusy(0);
        m_receiver->clear();
    }
}

TEST_F(PortaldBusyEngine, AnAgentEnrolledWhileTheDaemonRunsIsServedAtOnce)
{
    // The periodic look at client.keys is far off: only the agent's own frames can bring its key in.
    std::ofstream(m_config / "client.keys") << portaldtest::keyLine(1);
    ASSERT_NO_FATAL_FAILURE(startDaemon("portald.keyupdate_interval=300\n"));
    // Enrollment replaces client.keys with the new agent in it.
    {
        std::ofstream(m_config / "client.keys.new") << portaldtest::keyLine(1) << portaldtest::keyLine(2);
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
