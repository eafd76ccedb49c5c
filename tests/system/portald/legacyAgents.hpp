// Four legacy agents talking to kelto-manager-portald over TCP, for its process tests.
#pragma once
// Four legacy agents of client.keys ("001" to "004", address "any") talking to
// kelto-manager-portald over real TCP, with the engine's ingest receiver and a
// fake database daemon beside the daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// The bytes of a connection the peer's host acknowledged, the SYN left out. The kernel's
// tcp_info goes on past glibc's copy of it (linux/tcp.h).
inline uint64_t bytesAcknowledged(int sock)
{
    struct TcpInfo
    {
        struct tcp_info known;
        uint64_t pacingRate;
        uint64_t maxPacingRate;
        uint64_t bytesAcked;
    };
    static_assert(offsetof(TcpInfo, bytesAcked) == 120, "tcpi_bytes_acked");
    TcpInfo info {};
    socklen_t length = sizeof info;
    if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info || info.bytesAcked == 0)
    {
        return 0;
    }
    return info.bytesAcked - 1;
}

// Agents streaming their framed lines to the legacy port, one thread each, a line every `gap`
// and a burst when asked, connecting again whenever the daemon is gone. A line counts as sent
// once the daemon's host acknowledged all of it: a write returns as soon as the agent's own host
// has the bytes.
class StreamingAgents
{
public:
    // wires[a][n]: agent a's line n as it goes on the wire; texts[a][n] its text.
    StreamingAgents(uint16_t port, std::vector<std::vector<std::string>> wires,
                    std::vector<std::vector<std::string>> texts, std::chrono::microseconds gap)
        : m_port(port), m_wires(std::move(wires)), m_texts(std::move(texts)), m_gap(gap)
    {
        for (size_t agent = 0; agent < m_wires.size(); ++agent)
        {
            m_threads.emplace_back([this, agent] { stream(agent); });
        }
    }
    // A test that ends early leaves its agents where they are.
    ~StreamingAgents()
    {
        m_abandoned = true;
        for (auto& thread : m_threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
    }
    // Each agent sends its next `lines` lines in one write; true once all did, within 5 s.
    bool burst(size_t lines)
    {
        m_burstLines = lines;
        const int asked = ++m_bursts;
        for (int i = 0; i < 500 && m_burstsWritten < asked * static_cast<int>(m_wires.size()); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_burstsWritten >= asked * static_cast<int>(m_wires.size());
    }
    // The connections that end from now on are the last ones.
    void lastConnections() { m_last = true; }
    // Once the last connections ended: the texts sent.
    std::set<std::string> sent()
    {
        lastConnections();
        for (auto& thread : m_threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    size_t connections() const { return m_connections; }

private:
    int connectOnce() const
    {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        {
            close(sock);
            return -1;
        }
        // A write that waits this long finds the daemon hung: the test fails on its counts.
        struct timeval wait {1, 0};
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return sock;
    }

    // False once the connection is gone.
    static bool writeWhole(int sock, const std::string& bytes, const std::chrono::steady_clock::time_point& giveUp)
    {
        size_t at = 0;
        while (at < bytes.size() && std::chrono::steady_clock::now() < giveUp)
        {
            const ssize_t written = send(sock, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
            {
                return false;
            }
            at += written > 0 ? static_cast<size_t>(written) : 0;
        }
        return at == bytes.size();
    }

    void stream(size_t agent)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        const std::vector<std::string>& wires = m_wires[agent];
        size_t next = 0;
        int bursts = 0;
        bool ended = false;
        while (!ended && !m_abandoned && std::chrono::steady_clock::now() < giveUp)
        {
            const int sock = connectOnce();
            if (sock < 0)
            {
                ended = m_last;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            ++m_connections;
            // Where each line ends in the connection's bytes.
            std::vector<std::pair<uint64_t, size_t>> ends;
            uint64_t written = 0;
            bool open = true;
            while (open && !m_abandoned && next < wires.size())
            {
                const bool bursting = bursts < m_bursts;
                // What is not written is never acknowledged: every line of the write is noted.
                std::string bytes;
                for (const size_t end = std::min(next + (bursting ? m_burstLines.load() : 1), wires.size());
                     next < end; ++next)
                {
                    bytes += wires[next];
                    ends.emplace_back(written + bytes.size(), next);
                }
                written += bytes.size();
                open = writeWhole(sock, bytes, giveUp);
                if (bursting)
                {
                    ++bursts;
                    ++m_burstsWritten;
                }
                else
                {
                    std::this_thread::sleep_for(m_gap);
                }
            }
            // Out of lines: the connection ends with the daemon.
            while (open && !m_abandoned && std::chrono::steady_clock::now() < giveUp)
            {
                char byte = 0;
                const ssize_t got = recv(sock, &byte, 1, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                {
                    break;
                }
            }
            // Once the daemon shut the connection, what its host acknowledged stays as it is.
            const uint64_t acknowledged = bytesAcknowledged(sock);
            close(sock);
            {
                std::lock_guard lock(m_mutex);
                for (const auto& [end, line] : ends)
                {
                    if (end <= acknowledged)
                    {
                        m_sent.insert(m_texts[agent][line]);
                    }
                }
            }
            ended = m_last || next >= wires.size();
        }
    }

    const uint16_t m_port;
    const std::vector<std::vector<std::string>> m_wires;
    const std::vector<std::vector<std::string>> m_texts;
    const std::chrono::microseconds m_gap;
    std::atomic<size_t> m_burstLines {0};
    std::atomic<int> m_bursts {0};
    std::atomic<int> m_burstsWritten {0};
    std::atomic<bool> m_last {false};
    std::atomic<bool> m_abandoned {false};
    std::atomic<size_t> m_connections {0};
    std::mutex m_mutex;
    std::set<std::string> m_sent;
    std::vector<std::thread> m_threads;
};

class LegacyAgents : public PortaldHome
{
protected:
    // The events the daemon's log says were discarded or dropped.
    static size_t counted(const std::string& log)
    {
        static const std::regex line(
            "(Events queue discarded|Input queue discarded|Dropped|Stopping with) ([0-9]+) event\\(s\\)");
        size_t total = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        {
            total += std::stoul((*it)[2].str());
        }
        return total;
    }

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
        TEST_TV_SetKeysFile((m_config / "client.keys").c_str());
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
            TEST_TV_SetKeysFile(nullptr);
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
