// kelto-manager-portald with its I/O threads kept busy by hosts without a credential while plain
// connects wait in the listen backlog: accepts that come back late are not failed accepts, and
// no sequence of bytes or connects ends the daemon.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "descriptorExhaustion.hpp"
#include "portaldUnderAttack.hpp"

using portald::http::test::TcpConnection;

namespace
{
using namespace portaldtest;

// The head of a ClientHello declared at 131,000 bytes, sent as TLS records of one byte each.
std::string oneByteRecord(char byte)
{
    return std::string {"\x16\x03\x01\x00\x01", 5} + byte;
}
const std::string kHelloHead {"\x01\x01\xff\xb8\x03\x03", 6};

// Every record its own segment, so that the daemon wakes for each.
std::unique_ptr<TcpConnection> opening(uint16_t port, std::size_t address)
{
    auto tcp = std::make_unique<TcpConnection>("127.0.0.1", port, sourceAddress(address));
    const int on = 1;
    ::setsockopt(tcp->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return tcp;
}

bool alive(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// 16 addresses x 32 connections send openings one record per write for the whole attack, and bursts of
// 300 plain connects wait in the backlog behind them; afterwards an agent's post is served.
TEST_F(PortaldUnderAttack, BusyIoThreadsWithConnectsWaitingEndNothing)
{
    startDaemon("");
    const pid_t pid = m_daemon.pid();
    std::atomic<bool> attacking {true};
    std::vector<std::thread> attackers;
    constexpr std::size_t kAddresses = 16;
    constexpr std::size_t kPerAddress = 32;
    constexpr std::size_t kThreads = 8;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        attackers.emplace_back(
            [&, t]
            {
                std::vector<std::unique_ptr<TcpConnection>> openings;
                std::vector<std::size_t> sent;
                for (std::size_t i = t; i < kAddresses * kPerAddress; i += kThreads)
                {
                    openings.push_back(opening(m_https, i % kAddresses));
                    sent.push_back(0);
                }
                while (attacking)
                {
                    for (std::size_t c = 0; c < openings.size() && attacking; ++c)
                    {
                        const char byte = sent[c] < kHelloHead.size() ? kHelloHead[sent[c]] : 'h';
                        const std::string record = oneByteRecord(byte);
                        if (::send(openings[c]->fd(), record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                            == static_cast<ssize_t>(record.size()))
                        {
                            ++sent[c];
                        }
                        else if (errno != EAGAIN && errno != EWOULDBLOCK)
                        {
                            // Cut by the daemon: open again from the same address.
                            openings[c] = opening(m_https, (t + c * kThreads) % kAddresses);
                            sent[c] = 0;
                        }
                    }
                }
            });
    }
    std::thread bursts(
        [&]
        {
            while (attacking)
            {
                std::vector<std::unique_ptr<TcpConnection>> waiting;
                for (std::size_t i = 0; i < 300 && attacking; ++i)
                {
                    waiting.push_back(std::make_unique<TcpConnection>("127.0.0.1", m_https, sourceAddress(100 + i)));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    bool lived = true;
    while (std::chrono::steady_clock::now() < end && (lived = alive(pid)))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    attacking = false;
    for (auto& attacker : attackers)
    {
        attacker.join();
    }
    bursts.join();
    ASSERT_TRUE(lived && alive(pid)) << errors();
    // What the openings left queued is worked off first.
    const auto post = [&]() -> std::string
    {
        portald::http::test::TlsClient client("127.0.0.1", m_https);
        if (!client.handshakeOk())
        {
            return "no handshake";
        }
        client.tcp().setReceiveTimeoutMs(5000);
        client.write(client.request("POST", "/kelto-manager/stateless", portald::testsupport::eventBatch("001", 1),
                                    "Connection: close\r\n" + agentHeaders()));
        return std::to_string(client.readResponse().status);
    };
    const auto served = systemtest::firstAnswer(post,
                                                [](const std::string& status) { return status == "202"; },
                                                std::chrono::seconds(20));
    EXPECT_EQ(served.text, "202") << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
