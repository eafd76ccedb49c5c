// kelto-manager-portald with its module under attack by hosts without a
// credential, over real sockets in a network namespace of its own: heads of
// enrollments that never send their bodies, slow heads, TCP connects that never
// start their handshake or stall within their ClientHello, openings in tiny records, whole ClientHellos followed
// by silence, a refused request pipelined behind a valid one and agent text that must reach the log escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "descriptorExhaustion.hpp"
#include "portaldUnderAttack.hpp"

using ::testing::HasSubstr;
using ::testing::Not;
using portald::http::test::ParsedResponse;
using portald::http::test::TcpConnection;
using portald::http::test::TlsClient;

namespace
{
using namespace portaldtest;

// The cores the process ran on or waited for over the window: its threads' time on a processor and in the
// run queue. A process starved by a loaded machine runs little while it still has work, and waits for the rest.
double coresRunOrOwed(pid_t pid, std::chrono::milliseconds window)
{
    const auto nanoseconds = [pid]
    {
        uint64_t total = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        {
            uint64_t ran = 0;
            uint64_t waited = 0;
            std::ifstream(task.path() / "schedstat") >> ran >> waited;
            total += ran + waited;
        }
        return total;
    };
    const uint64_t before = nanoseconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const uint64_t after = nanoseconds();
    return static_cast<double>(after - std::min(before, after)) / elapsed;
}

// 58 hosts, or one host 58 times, send the head of an enrollment with a forged token and a large
// Content-Length, and never its body.
TEST_F(PortaldUnderAttack, EnrollmentHeadsWithoutBodiesLeaveAgentsServed)
{
    struct Case
    {
        const char* name;
        std::size_t sources;
        // Of the i-th head.
        std::function<uint64_t(std::size_t)> contentLength;
        const char* options;
        const char* httpsSettings;
        // Whether the head is refused at once (above the route's limit).
        bool refused;
    };
    // Up to 10 MiB each, so that they leave no byte of the default 256 MiB budget as each was charged its
    // length and 4 KiB.
    const auto filling = [](std::size_t i) { return i == 25 ? 256 * kMiB - 26 * 4096 - 250 * kMiB : 10 * kMiB; };
    const Case cases[] = {
        {"up to 10 MiB from one address", 1, filling, "", "", true},
        {"up to 10 MiB from 58 addresses", 58, filling, "", "", true},
        // Within the route's limit, but together above a small budget: enrollment draws on a share of its own.
        {"16 KiB from 58 addresses, 1 MiB budget", 58, [](std::size_t) { return uint64_t {16384}; },
         "portald.max_inflight_bytes=1048576\n", "<max_body_size>65536</max_body_size>", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startDaemon(c.options, c.httpsSettings);
        auto attackers = openMany<TlsClient>(
            58, [&](std::size_t i) { return tls(c.sources == 1 ? "127.0.0.1" : sourceAddress(i)); });
        for (std::size_t i = 0; i < attackers.size(); ++i)
        {
            ASSERT_TRUE(attackers[i]->handshakeOk());
            attackers[i]->write("POST /kelto-manager/enroll HTTP/1.1\r\nHost: manager\r\nprotocol-version: 1\r\n"
                                "Authorization: Bearer forged.forged.forged\r\nContent-Type: application/json\r\n"
                                "Content-Length: "
                                + std::to_string(c.contentLength(i)) + "\r\n\r\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 5; ++i)
        {
            const auto [answer, took] = agentPost();
            EXPECT_EQ(answer.status, 202) << answer.head << answer.body;
            EXPECT_LE(took.count(), kAnsweredWithinMs);
        }
        if (c.refused)
        {
            for (auto& attacker : attackers)
            {
                attacker->tcp().setReceiveTimeoutMs(2000);
                const auto answer = attacker->readResponse();
                EXPECT_EQ(answer.status, 413) << answer.head;
                EXPECT_TRUE(attacker->tcp().closedByPeer());
            }
        }
        attackers.clear();
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    }
}
// 6,000 connections from 200 addresses each send 64 KiB of a request head and stall: heads hold at most a
// quarter of the in-flight budget (64 MiB of the default 256) together, the rest are closed.
TEST_F(PortaldUnderAttack, SlowHeadsAreBoundedAndTheirMemoryReturns)
{
    startDaemon("portald.http_read_timeout=60\nportald.max_handshakes_per_source=0\n");
    const uint64_t baseline = resident();
    std::string head = "GET /kelto-manager/ HTTP/1.1\r\nHost: manager\r\n";
    for (int i = 0; head.size() < 64 * 1024; ++i)
    {
        head += "X-Padding-" + std::to_string(i) + ": " + std::string(4000, 'p') + "\r\n";
    }
    auto slow = openMany<TlsClient>(6000,
                                    [&](std::size_t i)
                                    {
                                        auto client = tls(sourceAddress(i % 200));
                                        client->write(head);
                                        return client;
                                    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t during = std::max(resident(), peak());
    slow.clear();
    // The sanitizers' quarantine keeps freed memory resident: the bounds are the real allocator's.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(residentFallsTo(baseline + 32 * kMiB, std::chrono::seconds(30)));
    // Within the two budgets; the heads' strings and the TLS sessions that hold them fit in that.
    EXPECT_LE(during, baseline + 256 * kMiB + 64 * kMiB);
#endif
    report("6,000 slow heads", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 3,000 TCP connects that never send a byte, or that send part of a ClientHello and stall: each holds a
// connection's bare record, no TLS objects.
TEST_F(PortaldUnderAttack, StalledConnectsHoldLittleAndGiveItBack)
{
    // A handshake record of 512 bytes holding a ClientHello of 508, cut after its random.
    std::string partialHello {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11};
    partialHello += std::string(32, 'r');
    const struct
    {
        const char* name;
        std::string sent;
    } cases[] = {{"3,000 stalled connects", ""}, {"3,000 stalled partial ClientHellos", partialHello}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startDaemon("portald.http_read_timeout=60\nportald.max_handshakes_per_source=0\n");
        const uint64_t baseline = resident();
        auto stalled = openMany<TcpConnection>(3000,
                                               [&](std::size_t)
                                               {
                                                   auto tcp = std::make_unique<TcpConnection>("127.0.0.1", m_https);
                                                   if (!c.sent.empty())
                                                   {
                                                       ::send(tcp->fd(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
                                                   }
                                                   return tcp;
                                               });
        for (auto& connection : stalled)
        {
            ASSERT_TRUE(connection->connected());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t during = std::max(resident(), peak());
        EXPECT_EQ(get("/kelto-manager/").status, 200);
        stalled.clear();
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_TRUE(residentFallsTo(baseline + 16 * kMiB, std::chrono::seconds(30)));
        EXPECT_LE(during, baseline + 3000 * 20 * 1024);
#endif
        report(c.name, baseline, during, resident());
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    }
}

// 16 addresses x 32 connections send ClientHellos declared at 131,000 bytes in one-byte records, one record per
// write, about 1 MB/s together, and open a new connection for each one cut. Each opening is read once, however it
// is cut, and one in far more records than its ClientHello needs is cut: portald spends little on them, where
// walking every opening again at each write took it 2 to 7 cores, and agent 001 is served meanwhile.
TEST_F(PortaldUnderAttack, OpeningsInTinyRecordsCostLittle)
{
    startDaemon("");
    const std::string records = portald::http::test::openingInRecords(131000, 1);
    constexpr std::size_t kRecord = 6;
    std::atomic<bool> done {false};
    std::atomic<uint64_t> cut {0};
    std::vector<std::thread> senders;
    for (std::size_t source = 0; source < 16; ++source)
    {
        senders.emplace_back(
            [&, source]
            {
                std::vector<std::unique_ptr<TcpConnection>> openings(32);
                std::vector<std::size_t> sent(openings.size(), 0);
                while (!done)
                {
                    for (std::size_t i = 0; i < openings.size(); ++i)
                    {
                        if (!openings[i])
                        {
                            openings[i] = std::make_unique<TcpConnection>("127.0.0.1", m_https, sourceAddress(source));
                            sent[i] = 0;
                        }
                        const auto n = ::send(openings[i]->fd(), records.data() + sent[i], kRecord,
                                              MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        {
                            openings[i].reset();
                            ++cut;
                            continue;
                        }
                        sent[i] = n > 0 ? (sent[i] + kRecord) % (records.size() - kRecord) : sent[i];
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
            });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto cost = systemtest::costOver(m_daemon.pid(), m_daemon.errorsPath(), std::chrono::seconds(3));
    for (int i = 0; i < 3; ++i)
    {
        const auto [answer, took] = agentPost();
        EXPECT_EQ(answer.status, 202) << answer.head << answer.body;
        EXPECT_LE(took.count(), kAnsweredWithinMs);
    }
    done = true;
    for (auto& sender : senders)
    {
        sender.join();
    }
    std::printf("openings in one-byte records: portald took %.2f core(s), %llu opening(s) cut\n", cost.cores,
                static_cast<unsigned long long>(cut.load()));
    EXPECT_GT(cut.load(), 0U);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(cost.cores, 0.5);
#endif
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 120 addresses x 32 connections send a whole ClientHello and then nothing, so each holds a TLS handshake under way.
// The handshakes in progress hold at most a quarter of the in-flight budget together (64 MiB of the default 256),
// the oldest giving way: portald stays within 160 MiB of where it began, where 3,840 held took it 400 MiB up.
// Agent 001 is served meanwhile, and once they are gone portald gives the memory back.
TEST_F(PortaldUnderAttack, SilentHandshakesStayWithinABound)
{
    startDaemon("");
    const uint64_t baseline = resident();
    const std::string hello = portald::http::test::clientHelloBytes();
    auto silent = openMany<TcpConnection>(3840,
                                          [&](std::size_t i)
                                          {
                                              auto tcp = std::make_unique<TcpConnection>("127.0.0.1", m_https,
                                                                                         sourceAddress(i % 120));
                                              ::send(tcp->fd(), hello.data(), hello.size(), MSG_NOSIGNAL);
                                              return tcp;
                                          });
    // Time for every handshake to be taken as far as it goes: on a loaded machine the daemon's
    // share of the key exchanges takes longer than an agent's handshake may wait. What it waits to run
    // counts too: starved, it runs little while key exchanges are still owed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (coresRunOrOwed(m_daemon.pid(), std::chrono::milliseconds(500)) > 0.25
           && std::chrono::steady_clock::now() < settled)
    {
    }
    const uint64_t during = std::max(resident(), peak());
    for (int i = 0; i < 3; ++i)
    {
        const auto [answer, took] = agentPost();
        EXPECT_EQ(answer.status, 202) << answer.head << answer.body;
        EXPECT_LE(took.count(), kAnsweredWithinMs);
    }
    EXPECT_THAT(errors(), HasSubstr("whose TLS handshake was not done, the oldest first"));
    silent.clear();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(during, baseline + 160 * kMiB);
    EXPECT_TRUE(residentFallsTo(baseline + 16 * kMiB, std::chrono::seconds(10)));
#endif
    report("3,840 silent handshakes", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 1,000 openings from 100 addresses send all but the last 100 bytes of a ClientHello declared at 131,000 bytes, in
// records of 16 KiB, and stall. What they sent is read into buffers charged to the handshakes' bound (the oldest
// giving way beyond it) and the kernel holds little of it: a small receive buffer until the ClientHello is whole,
// where the kernel held about 135 KiB of each.
TEST_F(PortaldUnderAttack, StalledLargeOpeningsHoldLittleInTheKernel)
{
    startDaemon("");
    const uint64_t baseline = resident();
    std::string opening = portald::http::test::openingInRecords(131000, 16384);
    opening.resize(opening.size() - 100);
    auto stalled = openMany<TcpConnection>(
        1000,
        [&](std::size_t i)
        {
            auto tcp = std::make_unique<TcpConnection>("127.0.0.1", m_https, sourceAddress(i % 100));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            for (std::size_t sent = 0; sent < opening.size() && std::chrono::steady_clock::now() < until;)
            {
                const auto n = ::send(tcp->fd(), opening.data() + sent, opening.size() - sent,
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                {
                    break;
                }
                sent += n > 0 ? static_cast<std::size_t>(n) : 0;
                if (n <= 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            return tcp;
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t kernel = kernelReceiveMemory();
    const uint64_t during = std::max(resident(), peak());
    const auto [answer, took] = agentPost();
    EXPECT_EQ(answer.status, 202) << answer.head << answer.body;
    stalled.clear();
    std::printf("1,000 stalled large openings: %llu KiB in the kernel's receive queues\n",
                static_cast<unsigned long long>(kernel / 1024));
    EXPECT_LE(kernel, 1000 * 16 * 1024U);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(during, baseline + 128 * kMiB);
#endif
    report("1,000 stalled large openings", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// A valid batch and, in the same write, a request with a forged token and a body: the batch was taken, so its
// answer is written before the refusal, and only then does the connection close.
TEST_F(PortaldUnderAttack, AnswerAheadOfAHeadRefusedIsWrittenBeforeTheClose)
{
    startDaemon("");
    TlsClient agent("127.0.0.1", m_https);
    ASSERT_TRUE(agent.handshakeOk());
    const std::string valid =
        agent.request("POST", "/kelto-manager/stateless", portald::testsupport::eventBatch("001", 1), agentHeaders());
    const std::string forged = agent.request("POST", "/kelto-manager/stateless", std::string(3000, '{'),
                                             "protocol-version: 1\r\nAuthorization: Bearer forged.forged.forged\r\n");
    agent.write(valid + forged);
    const auto first = agent.readResponse();
    const auto second = agent.readResponse();
    EXPECT_EQ(first.status, 202) << first.head << first.body;
    EXPECT_EQ(second.status, 401) << second.head << second.body;
    EXPECT_THAT(second.head, HasSubstr("Connection: close"));
    EXPECT_TRUE(agent.tcp().closedByPeer());
    EXPECT_EQ(m_ingest->requests().size(), 1u);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// An agent's version text holding a C1 control (U+009B, bytes c2 9b), a backslash and a line feed
// reaches the daemon's log only in the printable form.
TEST_F(PortaldUnderAttack, AgentTextReachesTheLogEscaped)
{
    startDaemon("");
    TlsClient agent("127.0.0.1", m_https);
    ASSERT_TRUE(agent.handshakeOk());
    agent.write(agent.request("POST", "/kelto-manager/control", R"({"type":"startup","version":"v4\u009b\\n\n"})",
                              "Connection: close\r\n" + agentHeaders()));
    const auto answer = agent.readResponse();
    EXPECT_EQ(answer.status, 400) << answer.head << answer.body;
    ASSERT_TRUE(waitFor("rejected for invalid version")) << errors();
    EXPECT_THAT(errors(), HasSubstr(R"(rejected for invalid version 'v4\xc2\x9b\x5cn\x0a')"));
    EXPECT_THAT(errors(), Not(HasSubstr("v4\xc2\x9b")));
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// Hosts that only connect to the agents' port use up portald's descriptors: while they hold
// them the port costs little, and it answers again once they are gone.
TEST_F(PortaldUnderAttack, UsedUpDescriptorsCostLittleAndComeBack)
{
    startDaemon("");
    const pid_t pid = m_daemon.pid();
    ASSERT_TRUE(systemtest::leaveDescriptors(pid, 16));
    const std::size_t limit = systemtest::openDescriptors(pid) + 16;
    auto crowd = openMany<TcpConnection>(
        200, [&](std::size_t i) { return std::make_unique<TcpConnection>("127.0.0.1", m_https, sourceAddress(i)); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (systemtest::openDescriptors(pid) < limit && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(systemtest::openDescriptors(pid), limit);
    const auto cost = systemtest::costOver(pid, m_daemon.errorsPath(), std::chrono::seconds(3));
    EXPECT_LT(cost.cores, 0.5);
    EXPECT_LT(cost.linesPerSecond, 20.0);
    EXPECT_EQ(systemtest::occurrences(errors(), "accept(s) failed"), 1u) << errors();

    crowd.clear();
    const auto ask = [&]() -> std::string
    {
        TlsClient client("127.0.0.1", m_https);
        if (!client.handshakeOk())
        {
            return "no handshake";
        }
        client.write("GET /kelto-manager/ HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        return std::to_string(client.readResponse().status);
    };
    const auto answer =
        systemtest::firstAnswer(ask, [](const std::string& status) { return status == "200"; }, std::chrono::seconds(5));
    EXPECT_EQ(answer.text, "200");
    EXPECT_LT(answer.after, std::chrono::seconds(5));
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
