// kelto-manager-portald with its module while hosts without a credential hold what they can by source, over real
// sockets in a network namespace of its own: many addresses keeping stalled openings or whole ClientHellos and
// reopening each one cut, stops in the middle of that, a fleet of agents connecting at once, agents behind one
// address, hosts of one IPv6 /64, and thousands of connections holding one byte of a head. Agents that hold little
// are served throughout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "idleTlsCrowd.hpp"
#include "portaldUnderAttack.hpp"

namespace
{
using namespace portaldtest;
using portald::http::test::TcpConnection;
using Clock = std::chrono::steady_clock;

// Agent 001's post of one event batch, closing the connection after the answer.
std::string agentPostRequest()
{
    const std::string body = portald::testsupport::eventBatch("001", 1);
    return "POST /kelto-manager/stateless HTTP/1.1\r\nHost: manager\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\n" + agentHeaders() + "\r\n" + body;
}

// One try of an agent far away: each of its answers leaves `delay` after what it answers arrived. Its TLS
// handshake, then the request; the status of the answer, 0 when there is none within 8 s.
int farAgentTry(uint16_t port, const std::string& source, std::chrono::milliseconds delay,
                const std::string& request)
{
    TcpConnection tcp("127.0.0.1", port, source);
    if (!tcp.connected())
    {
        return 0;
    }
    // The ClientHello goes with the connect.
    const std::string line = portald::http::test::askWithBytesHeld(
        tcp, [](const std::string& hello) { return std::vector<std::string> {hello}; }, std::chrono::milliseconds(0),
        delay, request, std::chrono::seconds(8));
    return line.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(line.c_str() + 9) : 0;
}

// Hosts at `sources` addresses keep `perSource` connections each that send `opening` (as far as the daemon reads
// it) and then nothing, and open a new one at once for each the daemon closes.
class OpeningFlood
{
public:
    OpeningFlood(uint16_t port, std::size_t sources, std::size_t perSource, std::string opening)
        : m_opening(std::move(opening))
    {
        constexpr std::size_t kThreads = 10;
        for (std::size_t t = 0; t < kThreads; ++t)
        {
            m_threads.emplace_back(
                [this, port, sources, perSource, t]
                {
                    std::vector<Held> held;
                    for (std::size_t source = t; source < sources; source += kThreads)
                    {
                        for (std::size_t i = 0; i < perSource; ++i)
                        {
                            held.push_back({sourceAddress(source), nullptr, 0});
                        }
                    }
                    while (!m_done)
                    {
                        for (auto& one : held)
                        {
                            keep(port, one);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                });
        }
    }
    ~OpeningFlood()
    {
        m_done = true;
        for (auto& thread : m_threads)
        {
            thread.join();
        }
    }
    OpeningFlood(const OpeningFlood&) = delete;
    OpeningFlood& operator=(const OpeningFlood&) = delete;

    uint64_t closed() const { return m_closed; }

private:
    struct Held
    {
        std::string source;
        std::unique_ptr<TcpConnection> tcp;
        std::size_t sent;
    };

    void keep(uint16_t port, Held& one)
    {
        if (!one.tcp)
        {
            one.tcp = std::make_unique<TcpConnection>("127.0.0.1", port, one.source);
            one.sent = 0;
        }
        char buffer[4096];
        const auto got = ::recv(one.tcp->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        const bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (!gone && one.sent < m_opening.size())
        {
            const auto n = ::send(one.tcp->fd(), m_opening.data() + one.sent, m_opening.size() - one.sent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            one.sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (gone || !one.tcp->connected())
        {
            one.tcp.reset();
            ++m_closed;
        }
    }

    const std::string m_opening;
    std::atomic<bool> m_done {false};
    std::atomic<uint64_t> m_closed {0};
    std::vector<std::thread> m_threads;
};

// Agents that all connect at once, as a fleet does to a manager that restarted: each makes its TLS handshake and
// asks GET /, and one that is refused or cut tries again after a pause that grows, for as long as `within` from the
// start. Several threads, each driving its share of them at once.
class AgentFleet
{
public:
    AgentFleet(uint16_t port, std::size_t count, const std::function<std::string(std::size_t)>& sourceOf,
               std::chrono::seconds within)
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        const auto until = Clock::now() + within;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    std::vector<Agent> agents;
                    for (std::size_t i = t; i < count; i += kThreads)
                    {
                        agents.emplace_back().source = sourceOf(i);
                    }
                    drive(context, port, agents, until);
                });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
        SSL_CTX_free(context);
    }

    std::size_t answered() const { return m_answered; }
    std::size_t retries() const { return m_retries; }
    // Tries that failed after the daemon had sent TLS bytes: handshakes it made and then cut.
    std::size_t cutAfterHello() const { return m_cutAfterHello; }

private:
    static constexpr std::size_t kThreads = 8;

    struct Agent
    {
        std::string source;
        int fd {-1};
        SSL* ssl {nullptr};
        bool asked {false};
        bool done {false};
        int attempts {0};
        Clock::time_point next {};
        std::string answer;
    };

    static void drop(Agent& agent)
    {
        SSL_free(agent.ssl);
        agent.ssl = nullptr;
        if (agent.fd >= 0)
        {
            ::close(agent.fd);
        }
        agent.fd = -1;
    }

    void start(SSL_CTX* context, uint16_t port, Agent& agent)
    {
        agent.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, agent.source.c_str(), &address.sin_addr);
        ::bind(agent.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::connect(agent.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        agent.ssl = SSL_new(context);
        SSL_set_fd(agent.ssl, agent.fd);
        SSL_set_connect_state(agent.ssl);
        agent.asked = false;
        agent.answer.clear();
        m_retries += agent.attempts++ > 0 ? 1 : 0;
    }

    // One step once the socket is ready; false when the try failed.
    static bool step(Agent& agent)
    {
        if (!SSL_is_init_finished(agent.ssl))
        {
            const int result = SSL_do_handshake(agent.ssl);
            if (result != 1)
            {
                const int error = SSL_get_error(agent.ssl, result);
                return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
            }
        }
        if (!agent.asked)
        {
            const std::string ask = "GET /kelto-manager/ HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n";
            agent.asked = SSL_write(agent.ssl, ask.data(), static_cast<int>(ask.size())) > 0;
        }
        char text[4096];
        int read = 0;
        while ((read = SSL_read(agent.ssl, text, sizeof text)) > 0)
        {
            agent.answer.append(text, static_cast<std::size_t>(read));
        }
        if (agent.answer.find("\r\n") != std::string::npos)
        {
            agent.done = agent.answer.rfind("HTTP/1.1 200", 0) == 0;
            return agent.done;
        }
        const int error = SSL_get_error(agent.ssl, read);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }

    void drive(SSL_CTX* context, uint16_t port, std::vector<Agent>& agents, Clock::time_point until)
    {
        for (std::size_t left = agents.size(); left > 0 && Clock::now() < until;)
        {
            std::vector<pollfd> polled;
            std::vector<Agent*> polling;
            const auto now = Clock::now();
            for (auto& agent : agents)
            {
                if (!agent.done && agent.fd < 0 && now >= agent.next)
                {
                    start(context, port, agent);
                }
                if (agent.fd >= 0)
                {
                    polled.push_back({agent.fd, static_cast<short>(POLLIN | (agent.asked ? 0 : POLLOUT)), 0});
                    polling.push_back(&agent);
                }
            }
            ::poll(polled.data(), polled.size(), 20);
            for (std::size_t i = 0; i < polled.size(); ++i)
            {
                auto& agent = *polling[i];
                if (polled[i].revents == 0)
                {
                    continue;
                }
                if (!step(agent) || agent.done)
                {
                    m_cutAfterHello += !agent.done && BIO_number_read(SSL_get_rbio(agent.ssl)) > 0 ? 1 : 0;
                    drop(agent);
                    // 100 ms, then twice as long each time, never more than a second.
                    agent.next = Clock::now() + std::chrono::milliseconds(std::min(100 << std::min(agent.attempts, 4), 1000));
                    left -= agent.done ? 1 : 0;
                    m_answered += agent.done ? 1 : 0;
                }
            }
        }
        for (auto& agent : agents)
        {
            drop(agent);
        }
    }

    std::atomic<std::size_t> m_answered {0};
    std::atomic<std::size_t> m_retries {0};
    std::atomic<std::size_t> m_cutAfterHello {0};
};

// 100 addresses x 32 connections keep openings that stall, and reopen each one cut: openings stalled short of a
// ClientHello declared at 131,000 bytes (no cryptography on the daemon's side), then whole ClientHellos followed by
// silence. Agents whose answers take 0.3 s each, one handshake at a time from addresses of their own, complete
// at least 90 % of their tries: the handshakes cut to keep the bound are the oldest of the sources holding the
// most, where an agent's, older than every opening sent meanwhile, was always the one cut.
TEST_F(PortaldUnderAttack, FarAgentsCompleteWhileManySourcesHoldOpenings)
{
    std::string large = portald::http::test::openingInRecords(131000, 16384);
    large.resize(large.size() - 100);
    const struct
    {
        const char* name;
        std::string opening;
    } cases[] = {{"openings stalled short of a ClientHello", large},
                 {"whole ClientHellos, then silence", portald::http::test::clientHelloBytes()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startDaemon("");
        auto flood = std::make_unique<OpeningFlood>(m_https, 100, 32, c.opening);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        constexpr int kAgents = 4;
        constexpr int kTries = 5;
        std::atomic<int> completed {0};
        std::vector<std::thread> agents;
        for (int a = 0; a < kAgents; ++a)
        {
            agents.emplace_back(
                [&, a]
                {
                    for (int i = 0; i < kTries; ++i)
                    {
                        const int status = farAgentTry(m_https, "127.0.0." + std::to_string(a + 1),
                                                       std::chrono::milliseconds(300), agentPostRequest());
                        completed += status == 202 ? 1 : 0;
                    }
                });
        }
        for (auto& agent : agents)
        {
            agent.join();
        }
        const uint64_t cut = flood->closed();
        flood.reset();
        std::printf("%s: far agents completed %d of %d tries, %llu opening(s) cut\n", c.name, completed.load(),
                    kAgents * kTries, static_cast<unsigned long long>(cut));
        EXPECT_GE(completed.load(), kAgents * kTries * 9 / 10);
        EXPECT_GT(cut, 0U);
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    }
}
// SIGTERM while 100 addresses x 32 connections keep openings that the daemon cuts and they reopen at once, and
// right after such a flood was dropped whole, again and again for up to 40 s: the daemon ends with status 0 every
// time, where one stop in about sixty died of SIGSEGV, an accept started on the listener as it closed.
TEST_F(PortaldUnderAttack, StopsCleanlyWhileAndAfterThousandsOfOpeningsAreCut)
{
    std::string large = portald::http::test::openingInRecords(131000, 16384);
    large.resize(large.size() - 100);
    const std::string openings[] = {portald::http::test::clientHelloBytes(), large};
    const auto end = Clock::now() + std::chrono::seconds(40);
    int rounds = 0;
    for (; rounds < 16 && Clock::now() < end && !HasFailure(); ++rounds)
    {
        SCOPED_TRACE("round " + std::to_string(rounds));
        startDaemon("");
        auto flood = std::make_unique<OpeningFlood>(m_https, 100, 32, openings[rounds % 2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(800 + 100 * (rounds % 5)));
        if (rounds % 4 < 2)
        {
            EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
            flood.reset();
        }
        else
        {
            flood.reset();
            EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
        }
    }
    std::printf("%d stop(s) during and after a flood of cut openings\n", rounds);
    EXPECT_GE(rounds, 4);
}

// 2,000 agents at 200 addresses connect at once, far more handshakes than may be in progress together (64 MiB of
// the default budget). Beyond the bound a handshake whose TLS session would pass it waits for room, so the daemon
// makes a TLS session for hardly any agent that it then cuts, where cutting the oldest left most of a fleet reset
// after their key exchange; every agent is answered, some after trying again. The test's own 2,000 client handshakes
// take what the machine's load gives them: what holds the daemon to its pace is that none is cut after its TLS
// bytes, which the handshake deadline of 10 s would do.
TEST_F(PortaldUnderAttack, AFleetConnectingAtOnceIsServedWholly)
{
    startDaemon("");
    AgentFleet fleet(m_https, 2000, [](std::size_t i) { return sourceAddress(i % 200); }, std::chrono::seconds(50));
    std::printf("2,000 agents at once: %zu answered, %zu tries again, %zu cut after the daemon's TLS bytes\n",
                fleet.answered(), fleet.retries(), fleet.cutAfterHello());
    EXPECT_EQ(fleet.answered(), 2000U);
    EXPECT_LE(fleet.cutAfterHello(), 20U);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 20 agents behind one address post events, one connection a post each, while 1,500 other addresses each hold one
// opening stalled short of its ClientHello and reopen it at once when it is cut: at least 90 % of the posts are
// answered 2xx and no agent goes more than 5 s without one, where the agents' address, holding a handshake already,
// was refused while the handshakes were over their bound (54 of 346 posts 2xx, some agent none for 13 s).
TEST_F(PortaldUnderAttack, AgentsBehindOneAddressAreServedAmongManySourcesHoldingOneOpening)
{
    std::string large = portald::http::test::openingInRecords(131000, 16384);
    large.resize(large.size() - 100);
    startDaemon("");
    auto flood = std::make_unique<OpeningFlood>(m_https, 1500, 1, large);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    constexpr int kAgents = 20;
    const auto end = Clock::now() + std::chrono::seconds(15);
    std::atomic<int> posts {0};
    std::atomic<int> served {0};
    std::vector<long long> longestWithoutMs(kAgents, 0);
    std::vector<std::thread> agents;
    for (int a = 0; a < kAgents; ++a)
    {
        agents.emplace_back(
            [&, a]
            {
                auto last = Clock::now();
                while (Clock::now() < end)
                {
                    const int status = farAgentTry(m_https, "127.0.0.5", std::chrono::milliseconds(0), agentPostRequest());
                    ++posts;
                    const auto now = Clock::now();
                    if (status / 100 == 2)
                    {
                        ++served;
                        last = now;
                    }
                    longestWithoutMs[a] = std::max<long long>(
                        longestWithoutMs[a], std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    }
    for (auto& agent : agents)
    {
        agent.join();
    }
    const uint64_t cut = flood->closed();
    flood.reset();
    const long long longest = *std::max_element(longestWithoutMs.begin(), longestWithoutMs.end());
    std::printf("20 agents behind one address: %d of %d posts 2xx, longest without one %lld ms, %llu opening(s) "
                "cut\n",
                served.load(), posts.load(), longest, static_cast<unsigned long long>(cut));
    EXPECT_GE(served.load() * 10, posts.load() * 9);
    EXPECT_LE(longest, 5000);
    EXPECT_GT(cut, 0U);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 4,000 addresses each send one whole ClientHello and then nothing, reopening each connection cut: the TLS sessions
// made for them stay within the handshakes' bound (64 MiB of the default budget), as new ones wait for room, and
// portald peaks within 128 MiB of where it began, where each was given a session of its own (37 -> 456 MiB).
TEST_F(PortaldUnderAttack, ManySourcesWithOneWholeClientHelloEachStayWithinTheBound)
{
    startDaemon("");
    const uint64_t baseline = resident();
    uint64_t during = 0;
    {
        OpeningFlood flood(m_https, 4000, 1, portald::http::test::clientHelloBytes());
        for (int i = 0; i < 40; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            during = std::max({during, resident(), peak()});
        }
    }
    report("4,000 sources with one whole ClientHello", baseline, during, resident());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(during, baseline + 128 * kMiB);
#endif
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 40 hosts of one IPv6 /64 each hold a handshake, their ClientHello sent and no more: each is answered with the
// daemon's TLS bytes, as the cap of 32 handshakes in progress is one address's, where the /64 was held to 32.
TEST_F(PortaldUnderAttack, FortyHostsOfOneSlash64EachGetTheirHandshakeIn)
{
    for (int i = 1; i <= 40; ++i)
    {
        ASSERT_EQ(std::system(("ip -6 addr add fd00:0:0:7::" + std::to_string(i) + "/128 dev lo nodad").c_str()), 0);
    }
    ASSERT_EQ(std::system("ip -6 addr add ::1/128 dev lo nodad 2>/dev/null; true"), 0);
    m_bindAddress = "::";
    m_https = portald::http::test::freeDualStackPort();
    startDaemon("");
    const std::string hello = portald::http::test::clientHelloBytes();
    std::vector<std::unique_ptr<TcpConnection>> hosts;
    for (int i = 1; i <= 40; ++i)
    {
        hosts.push_back(std::make_unique<TcpConnection>("::1", m_https, "fd00:0:0:7::" + std::to_string(i)));
        ASSERT_TRUE(hosts.back()->connected());
        ASSERT_EQ(::send(hosts.back()->fd(), hello.data(), hello.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size()));
    }
    int answered = 0;
    for (auto& host : hosts)
    {
        host->setReceiveTimeoutMs(5000);
        const std::string bytes = host->readSome();
        answered += !bytes.empty() && bytes[0] == '\x16' ? 1 : 0;
    }
    EXPECT_EQ(answered, 40);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// 7,000 TLS connections from 250 addresses each send one byte of a head and hold it. From its first byte until it
// shows a credential a connection counts among those that have shown none, whose fixed cost is bounded as a whole
// and shared by source: portald stays within 384 MiB of where it began, where each such connection held about
// 105 KiB uncounted (804 MiB for 7,326), and agent 001 is served throughout.
TEST_F(PortaldUnderAttack, OneByteHeadsStayWithinTheBoundOfConnectionsWithoutACredential)
{
    startDaemon("");
    const uint64_t baseline = resident();
    std::atomic<bool> crowding {true};
    std::atomic<int> asked {0};
    std::atomic<int> served {0};
    std::thread agent(
        [&]
        {
            while (crowding)
            {
                const auto [answer, took] = agentPost();
                ++asked;
                served += answer.status == 202 && took.count() <= kAnsweredWithinMs ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    IdleTlsCrowd heads(m_https, 7000, [](std::size_t i) { return sourceAddress(i % 250); }, std::chrono::seconds(60),
                       "P");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t during = std::max(resident(), peak());
    crowding = false;
    agent.join();
    EXPECT_EQ(heads.established(), 7000U);
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(served.load(), asked.load());
    heads.close();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(during, baseline + 384 * kMiB);
#endif
    report("7,000 one-byte heads", baseline, during, resident());
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
