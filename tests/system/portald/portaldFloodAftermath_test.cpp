// What a flood by hosts without a credential leaves behind in kelto-manager-portald with its module, and what
// agents and enrolling hosts get meanwhile: thousands of unfinished heads cut at the read limit, thousands of
// idle TLS connections, many sources holding unfinished enrollment heads and slow re-enrollment bodies, over real
// sockets in a network namespace of its own, with a stand-in for the enrollment daemon on auth.sock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fakeEnrolld.hpp>
#include <portald/testsupport/unixHttpGet.hpp>

#include "idleTlsCrowd.hpp"
#include "portaldUnderAttack.hpp"

namespace
{
using namespace portaldtest;
using portald::http::test::TlsClient;

const std::string kPassword = "flood-test-enrollment-password";

class PortaldFlood : public PortaldUnderAttack
{
protected:
    // The daemon with HTTPS enrollment by password, answered by a stand-in that enrolls every host.
    void startEnrolling(const std::string& options, const std::string& httpsSettings = "")
    {
        std::ofstream(m_config / "enrolld.pass") << kPassword << "\n";
        // A stand-in of an earlier start leaves its socket behind.
        m_enrolld.reset();
        ::unlink((m_home / "queue/sockets/auth.sock").c_str());
        m_enrolld = std::make_unique<enrollmenttest::FakeEnrolld>(
            (m_home / "queue/sockets/auth.sock").string(),
            [](const std::string&)
            {
                return enrollmenttest::FakeEnrolld::Reply {
                    R"({"error":0,"data":{"id":"007","name":"web","ip":"any","key":"k"}})"};
            });
        ::chmod((m_home / "queue/sockets/auth.sock").c_str(), 0666);
        startDaemon(options, "<enroll_rate_limit>0</enroll_rate_limit>" + httpsSettings,
                    "<auth><use_password>yes</use_password></auth>");
    }

    // The open-connections count the daemon publishes; -1 when it cannot be read.
    long long openConnections() const
    {
        const auto answer =
            portald::testsupport::unixHttpGet((m_home / "queue/sockets/remote-admin-http.sock").string(), "/metrics");
        const auto name = answer.find("\"portald.server.connections.open\"");
        const auto value = name == std::string::npos ? name : answer.find("\"value\":", name);
        return value == std::string::npos ? -1 : std::atoll(answer.c_str() + value + 8);
    }

    // One enrollment of a new host from the source, with the given bearer; its status.
    int enroll(const std::string& source, const std::string& bearer, const std::string& name) const
    {
        auto client = tls(source);
        if (!client->handshakeOk())
        {
            return 0;
        }
        client->tcp().setReceiveTimeoutMs(10000);
        client->write(client->request("POST", "/kelto-manager/enroll",
                                      R"({"name":")" + name + R"(","version":"v4.0.0"})",
                                      "Connection: close\r\nprotocol-version: 1\r\nContent-Type: application/json\r\n"
                                      "Authorization: Bearer "
                                          + bearer + "\r\n"));
        return client->readResponse().status;
    }

    std::string passwordBearer() const { return portald::testsupport::enrollmentToken(kPassword, now()); }

    std::unique_ptr<enrollmenttest::FakeEnrolld> m_enrolld;
};

// 8,000 connections from 250 addresses send the start of a head and stall until each is cut at the read limit of
// 5 s (the handshake deadline too, with room for a loaded machine), with 7,000 connection slots. Once they are
// gone, the open count falls back and 1,000 hosts enrolling, 10 at a time, are all enrolled: no count of closed
// connections is left to take the slots and cut their handshakes.
TEST_F(PortaldFlood, UnfinishedHeadsLeaveNoCountBehind)
{
    ASSERT_NO_FATAL_FAILURE(startEnrolling("portald.http_read_timeout=5\nportald.max_parallel_connections=7000\n"));
    auto stalled = openMany<TlsClient>(8000,
                                       [&](std::size_t i)
                                       {
                                           auto client = tls(sourceAddress(i % 250));
                                           client->write("POST /kelto-manager/stateless HTTP/1.1\r\nHost: m\r\n");
                                           return client;
                                       });
    // Held until the daemon has cut them all.
    for (auto& client : stalled)
    {
        client->tcp().setReceiveTimeoutMs(20000);
        EXPECT_TRUE(client->tcp().closedByPeer());
    }
    stalled.clear();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    long long open = openConnections();
    while ((open < 0 || open >= 100) && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        open = openConnections();
    }
    EXPECT_GE(open, 0);
    EXPECT_LT(open, 100);

    std::vector<int> statuses(1000);
    std::vector<std::thread> hosts;
    for (int t = 0; t < 10; ++t)
    {
        hosts.emplace_back(
            [&, t]
            {
                for (int i = t * 100; i < t * 100 + 100; ++i)
                {
                    statuses[i] = enroll(sourceAddress(i), passwordBearer(), "web-" + std::to_string(i));
                }
            });
    }
    for (auto& host : hosts)
    {
        host.join();
    }
    std::string refused;
    for (std::size_t i = 0; i < statuses.size(); ++i)
    {
        if (statuses[i] != 200)
        {
            refused += " host " + std::to_string(i) + ": " + std::to_string(statuses[i]);
        }
    }
    EXPECT_EQ(refused, "") << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 15,000 TLS connections from 500 addresses finish their handshake and send nothing. Those that have shown no
// credential hold at most a quarter of the in-flight budget together (64 MiB of the default 256, at 96 KiB a
// connection), the oldest idle one giving way: portald stays within 192 MiB of where it began, the rest being the
// handshakes under way and freed pages not yet returned, where 15,000 held would take over a GiB. Agent 001 is
// served meanwhile, and within 10 s of their close portald is back within 16 MiB of where it began: the I/O
// threads' allocator caches are handed back too.
TEST_F(PortaldUnderAttack, IdleTlsConnectionsWithoutACredentialStayWithinABound)
{
    startDaemon("portald.max_handshakes_per_source=0\n");
    const uint64_t baseline = resident();
    IdleTlsCrowd idle(m_https, 15000, [](std::size_t i) { return sourceAddress(i % 500); }, std::chrono::seconds(60));
    EXPECT_EQ(idle.established(), 15000U);
    auto newest = tls(sourceAddress(0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t during = std::max(resident(), peak());
    for (int i = 0; i < 5; ++i)
    {
        const auto [answer, took] = agentPost();
        EXPECT_EQ(answer.status, 202) << answer.head << answer.body;
        EXPECT_LE(took.count(), kAnsweredWithinMs);
    }
    newest->tcp().setReceiveTimeoutMs(200);
    EXPECT_FALSE(newest->tcp().closedByPeer());
    idle.close();
    newest.reset();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(during, baseline + 192 * kMiB);
    EXPECT_TRUE(residentFallsTo(baseline + 16 * kMiB, std::chrono::seconds(10)));
#endif
    report("15,000 idle TLS connections", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 40 enrollment heads announce bodies of up to 16 KiB and never send them, within a budget of 1 MiB (an unverified
// share of 256 KiB). Forged password tokens and forged enrollment tokens are refused at their heads, from 40
// sources as well; re-enrollment bearers, which only the enrollment daemon can judge, take the part of the share
// of their one source only. Other hosts enroll meanwhile: with the password, with a minted token, and with a
// re-enrollment judged with its body.
TEST_F(PortaldFlood, HeldEnrollmentHeadsLeaveOtherHostsServed)
{
    struct Case
    {
        const char* name;
        std::string bearer;
        // Spread over this many sources.
        std::size_t sources;
        // What the holder's heads get at once; 0: nothing.
        int refused;
    };
    const std::string secret(16, 'S');
    const std::string minted = "AAAAAAAAAAAAAAAAAAAAAQ";
    std::ofstream(m_config / "enrollment_tokens.json")
        << R"({"version":1,"tokens":[{"id":")" << minted << R"(","secret":")"
        << portald::testsupport::base64Url(secret) << R"(","expires":)" << now() + 3600
        << R"(,"revoked":false,"max_uses":0,"uses":0}]})";
    // The stand-in daemon takes any re-enrollment.
    const std::string reenrollment = portald::testsupport::enrollmentToken("agent-001-reenrollment", now(), "001");
    const std::string forgedMinted =
        portald::testsupport::mintedTokenCredential(secret, "AAAAAAAAAAAAAAAAAAAABA", now());
    const Case cases[] = {
        {"forged password tokens", "eyJhbGciOiJIUzI1NiJ9.e30.forged", 40, 401},
        {"enrollment tokens never minted", forgedMinted, 40, 401},
        {"enrollment tokens forged for a minted id",
         portald::testsupport::mintedTokenCredential(std::string(16, 'X'), minted, now()), 40, 401},
        {"re-enrollment bearers", reenrollment, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startEnrolling("portald.max_inflight_bytes=1048576\n", "<max_body_size>65536</max_body_size>");
        // Charged 4 KiB besides its body each: twelve of 16 KiB and one of 12 KiB would take all of the share.
        auto holder = openMany<TlsClient>(
            40,
            [&](std::size_t i)
            {
                auto head = tls(c.sources == 1 ? "127.0.9.9" : sourceAddress(i % c.sources));
                head->write("POST /kelto-manager/enroll HTTP/1.1\r\nHost: manager\r\nprotocol-version: 1\r\n"
                            "Content-Type: application/json\r\nAuthorization: Bearer "
                            + c.bearer + "\r\nContent-Length: " + (i == 0 ? "12288" : "16384") + "\r\n\r\n");
                return head;
            });
        for (const auto& head : holder)
        {
            ASSERT_TRUE(head->handshakeOk());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 3; ++i)
        {
            const std::string n = std::to_string(i + 1);
            EXPECT_EQ(enroll("127.0.8." + n, passwordBearer(), "web-" + n), 200);
            EXPECT_EQ(enroll("127.0.6." + n, portald::testsupport::mintedTokenCredential(secret, minted, now()),
                             "db-" + n),
                      200);
            // Judged with its body, as the re-enrollments held are, from a source of its own.
            EXPECT_EQ(enroll("127.0.7." + n, reenrollment, "web-" + n), 200);
        }
        // Within the read limit of 10 s: the heads are still held unless refused.
        if (c.refused != 0)
        {
            for (auto& head : holder)
            {
                head->tcp().setReceiveTimeoutMs(1000);
                EXPECT_EQ(head->readResponse().status, c.refused);
            }
        }
        holder.clear();
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    }
}
// 40 addresses x 100 connections send re-enrollment heads announcing 16,384 bytes, which only the enrollment daemon
// can judge, and then their bodies a byte a second. Until its credential is verified a request charges its
// connection's own cost to the enrollment share as well (64 MiB of the default budget), so those beyond the share
// are answered 503 at once and closed: portald stays within 192 MiB of where it began, where 4,000 held took it
// 500 MiB up. Hosts enrolling with the password are served meanwhile.
TEST_F(PortaldFlood, SlowReenrollmentBodiesAreChargedWithTheirConnections)
{
    ASSERT_NO_FATAL_FAILURE(startEnrolling(""));
    const uint64_t baseline = resident();
    const std::string reenrollment = portald::testsupport::enrollmentToken("agent-001-reenrollment", now(), "001");
    auto slow = openMany<TlsClient>(4000,
                                    [&](std::size_t i)
                                    {
                                        auto head = tls(sourceAddress(i % 40));
                                        head->write("POST /kelto-manager/enroll HTTP/1.1\r\nHost: manager\r\n"
                                                    "protocol-version: 1\r\nContent-Type: application/json\r\n"
                                                    "Authorization: Bearer "
                                                    + reenrollment + "\r\nContent-Length: 16384\r\n\r\n{");
                                        return head;
                                    });
    for (int second = 0; second < 2; ++second)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (auto& head : slow)
        {
            if (head->handshakeOk())
            {
                head->write(" ");
            }
        }
    }
    const uint64_t during = std::max(resident(), peak());
    for (int i = 0; i < 3; ++i)
    {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(enroll("127.0.8." + n, passwordBearer(), "web-" + n), 200);
    }
    EXPECT_TRUE(waitFor("In-flight request memory budget exhausted")) << errors();
    slow.clear();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(during, baseline + 192 * kMiB);
#endif
    report("4,000 slow re-enrollment bodies", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
